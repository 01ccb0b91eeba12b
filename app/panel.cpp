/*
 * Builds a panel's controls from a template, converting dialog units to pixels in the template's
 * font, and wires each control's clicks, edits and focus changes into `command`. `command` routes
 * IDOK and IDCANCEL to ending the panel and everything else to the virtual `onCommand`, while
 * keys, close requests and posted messages arrive through the event overrides. `create` must run
 * before any control lookup, since it fills the id map and sets the default button that Enter
 * presses.
 */
#include "panel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/resources/panel_templates.h"
#include "field_edit.h"

// The icon lives in a resource file of a static library, which the linker
// would leave out unless something asks for it.
static void initialiseResources() {
    // The lambda runs once, on the first call, through static local initialisation; later calls
    // only read the flag.
    static const bool done = [] {
        Q_INIT_RESOURCE(app);
        return true;
    }();
    (void)done;
}

namespace {

// One event type carries every panel message.
class PanelMessageEvent : public QEvent {
  public:
    static QEvent::Type type() {
        // Registered on first use, so every message event carries one type id that `event` can
        // compare against.
        static const auto kType = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kType;
    }
    PanelMessageEvent(uint32_t message, uint32_t wParam, uint32_t lParam)
        : QEvent(type()), message(message), wParam(wParam), lParam(lParam) {}
    const uint32_t message, wParam, lParam;
};

// Dialog units are quarters of the font's average character width and eighths
// of its height.
struct BaseUnits {
    int x;
    int y;

    explicit BaseUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int lettersWidth =
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // Average width of the 52 letters, rounded to nearest: a total of 390 pixels gives 390 /
        // 26 = 15, then (15 + 1) / 2 = 8, as 390 / 52 = 7.5 would round.
        x = (lettersWidth / 26 + 1) / 2;
        y = metrics.height();
    }
    // Rounds to nearest: with x = 7, 10 units give (70 + 2) / 4 = 18 pixels.
    int toX(int units) const { return (units * x + 2) / 4; }
    // With y = 16, 12 units give (192 + 4) / 8 = 24 pixels.
    int toY(int units) const { return (units * y + 4) / 8; }
    // Corners are converted, not sizes, so that edges at the same dialog
    // unit line up whatever the rounding.
    QRect toPixels(const templates::Control& c) const {
        // The bottom-right corner is inclusive, hence the minus one: a control at x 10 with width
        // 20 ends one pixel before a neighbour that starts at 30.
        return QRect(QPoint(toX(c.x), toY(c.y)),
                     QPoint(toX(c.x + c.width) - 1, toY(c.y + c.height) - 1));
    }
};

// Only edits, check boxes and buttons can take the focus; every other kind gets none.
bool takesFocus(templates::ControlKind kind) {
    using K = templates::ControlKind;
    return kind == K::Edit || kind == K::CheckBox || kind == K::PushButton ||
           kind == K::DefaultButton;
}

QWidget* makeWidget(const templates::Control& item, QWidget* parent) {
    using K = templates::ControlKind;
    const QString text = QString::fromUtf8(item.text);
    switch (item.kind) {
        case K::Label: {
            auto* label = new QLabel(text, parent);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(
                ((item.style & templates::kCentred) ? Qt::AlignHCenter : Qt::AlignLeft) |
                Qt::AlignTop);
            return label;
        }
        case K::Icon: {
            auto* label = new QLabel(parent);
            // An unknown icon id gives a null icon and so an empty pixmap.
            label->setPixmap(Panel::iconResource(item.iconId).pixmap(32, 32));
            return label;
        }
        case K::Frame: {
            auto* frame = new QFrame(parent);
            frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
            // A frame is drawn around other controls and must not take their clicks.
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            return frame;
        }
        case K::Edit: {
            auto* edit = new FieldEdit(parent);
            edit->setText(text);
            edit->setDigitsOnly(item.style & templates::kDigitsOnly);
            return edit;
        }
        case K::CheckBox:
            return new QCheckBox(text, parent);
        case K::PushButton:
        case K::DefaultButton: {
            auto* button = new QPushButton(text, parent);
            // Auto-default is off, so only the template's default button counts as default;
            // `keyPressEvent` decides what Enter presses.
            button->setAutoDefault(false);
            button->setDefault(item.kind == K::DefaultButton);
            return button;
        }
        case K::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            // The bar's values run from 0 to 100.
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
    }
    // A kind outside the switch still yields a plain widget, so `create` can always place and
    // watch it.
    return new QWidget(parent);
}

}  // namespace

Panel::Panel() = default;

Panel::~Panel() = default;

QIcon Panel::iconResource(int iconId) {
    if (iconId != templates::IDI_APP) {
        return QIcon();
    }
    initialiseResources();
    // Only the application icon is known, and its id forms part of the resource name.
    return QIcon(QStringLiteral(":/tonvale/icon-%1.png").arg(iconId));
}

bool Panel::create(QWidget* parent, int templateId, int iconId) {
    // Returns before anything changes, so a missing template leaves the panel untouched.
    const templates::Panel* layout = templates::find(templateId);
    if (!layout) {
        return false;
    }
    iconId_ = iconId;
    setParent(parent);
    if (iconId_ != 0) {
        setWindowIcon(iconResource(iconId_));
    }
    // Every control inherits this font, and the dialog units are measured in it, so the layout
    // scales with the template's font.
    QFont font(QString::fromUtf8(layout->fontFamily), layout->fontPointSize);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    const BaseUnits units(font);
    setFixedSize(units.toX(layout->width), units.toY(layout->height));

    // Created in template order, the controls form the tab chain in that order.
    QList<QLabel*> labelsWaitingForBuddy;
    for (const templates::Control& item : layout->controls) {
        QWidget* widget = makeWidget(item, this);
        widget->setGeometry(units.toPixels(item));
        if (item.style & templates::kHidden) {
            widget->hide();
        }
        if (takesFocus(item.kind)) {
            // Without the tab-stop style a control still takes the focus by a click, but Tab
            // passes it by.
            widget->setFocusPolicy((item.style & templates::kTabStop) ? Qt::StrongFocus
                                                                      : Qt::ClickFocus);
            // A label's access key moves the focus to the next control that takes it.
            for (QLabel* label : labelsWaitingForBuddy) {
                label->setBuddy(widget);
            }
            // Cleared here, so each waiting label pairs only with the first focusable control
            // after it.
            labelsWaitingForBuddy.clear();
        } else {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        // Only labels with an ampersand wait for a buddy; several in a row all share the next
        // focusable control.
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->text().contains('&')) {
            labelsWaitingForBuddy.append(label);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget); button && button->isDefault()) {
            // Should the template mark more than one default button, the last one wins.
            defaultButton_ = button;
        }
        const bool isEdit = item.kind == templates::ControlKind::Edit;
        // Edits always report focus changes; other controls report them only with the notify
        // style.
        watch(item.id, widget, isEdit || (item.style & templates::kNotify));
    }
    // Runs after every control exists, so `onInit` can look them up by id.
    onInit();
    return true;
}

void Panel::watch(int id, QWidget* widget, bool notifiesFocus) {
    // Static controls share one id, so they are neither stored nor wired.
    if (id == templates::IDC_STATIC) {
        return;
    }
    widget->setProperty("controlId", id);
    // A repeated id replaces the earlier control in the map, though both stay wired to `command`
    // with that id.
    controls_[id] = widget;
    if (notifiesFocus) {
        widget->installEventFilter(this);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        connect(button, &QAbstractButton::clicked, this,
                [this, id, button] { command(id, Notify::Clicked, button); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // textEdited fires only for the user's changes, so a `setText` from code sends no Changed.
        connect(edit, &QLineEdit::textEdited, this,
                [this, id, edit] { command(id, Notify::Changed, edit); });
    }
}

QWidget* Panel::control(int id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

void Panel::command(int id, Notify code, QWidget* source) {
    // OK ends the panel only when `onOk` returns true; false leaves it open.
    if (id == templates::IDOK && code == Notify::Clicked) {
        if (onOk()) {
            endPanel();
        }
    } else if (id == templates::IDCANCEL && code == Notify::Clicked) {
        endPanel();
    } else {
        onCommand(id, code, source);
    }
}

void Panel::endPanel() {
    // Hidden before `onClose` runs, so the handler sees the panel already out of view.
    hide();
    onClose();
}

void Panel::onCommand(int, Notify, QWidget*) {}

void Panel::onMessage(uint32_t, uint32_t, uint32_t) {}

void Panel::post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept {
    try {
        // postEvent is thread-safe, takes ownership of the event and deletes it if the panel is
        // destroyed before delivery.
        QCoreApplication::postEvent(this, new PanelMessageEvent(message, wParam, lParam));
    } catch (...) {
        // Out of memory: the message is dropped, as a full queue would drop it.
    }
}

bool Panel::event(QEvent* event) {
    // Message events are consumed here and never reach QWidget.
    if (event->type() == PanelMessageEvent::type()) {
        const auto* message = static_cast<PanelMessageEvent*>(event);
        onMessage(message->message, message->wParam, message->lParam);
        return true;
    }
    return QWidget::event(event);
}

bool Panel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::FocusIn) {
            // Only watched controls are remembered, so `restoreFocus` returns to an edit or a
            // notifying control.
            lastFocused_ = widget;
        }
        // The filter is installed only by `watch`, which always sets this property first.
        const int id = widget->property("controlId").toInt();
        command(id, event->type() == QEvent::FocusIn ? Notify::SetFocus : Notify::KillFocus,
                widget);
    }
    // The event is passed on, so the control still handles its own focus change.
    return QWidget::eventFilter(watched, event);
}

void Panel::keyPressEvent(QKeyEvent* event) {
    // The keypad modifier is ignored, so the keypad's Enter counts as plain.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        command(templates::IDCANCEL);
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Enter presses the focused push button, else the default one.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        // A focused button outside this panel is not pressed here.
        if (focused && isAncestorOf(focused)) {
            focused->click();
        } else if (defaultButton_ && defaultButton_->isVisible() && defaultButton_->isEnabled()) {
            defaultButton_->click();
        } else {
            // With no visible, enabled default button, Enter acts as OK.
            command(templates::IDOK);
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void Panel::restoreFocus() {
    // A remembered control that is hidden, disabled or destroyed, when the QPointer reads null, is
    // passed over.
    if (lastFocused_ && lastFocused_->isVisible() && lastFocused_->isEnabled()) {
        lastFocused_->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget* next = nextInFocusChain();
    // Walks the focus chain from the panel and stops on leaving its descendants or coming back
    // round to it.
    while (next && next != this && isAncestorOf(next)) {
        // Tab focus is required, so controls without the tab-stop style are skipped here.
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(this) && next->isEnabled()) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
        next = next->nextInFocusChain();
    }
}

void Panel::closeEvent(QCloseEvent* event) {
    // Ignored so the widget is not closed directly; ending goes through IDCANCEL, which hides the
    // panel and runs `onClose`.
    event->ignore();
    command(templates::IDCANCEL);
}
