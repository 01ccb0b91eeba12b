#include "main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>

#include "about_panel.h"
#include "app/resources/panel_templates.h"
#include "app/resources/string_table.h"
#include "app_shell.h"
#include "main_panel.h"
#include "pipeline/notifications.h"

namespace {

constexpr int kProvisionalWidth = 400;
constexpr int kProvisionalHeight = 200;
// How long a control's hint stays over the run line.
constexpr int kHintMillis = 4000;

// The status bar's first section: a text too long for it is elided in the
// middle, whole in the tooltip, and elided again when the bar changes width.
class StatusLabel : public QLabel {
  public:
    explicit StatusLabel(const QString& text) {
        setTextFormat(Qt::PlainText);
        setWholeText(text);
    }
    void setWholeText(const QString& text) {
        whole_ = text;
        fit();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

  private:
    void fit() {
        const int width = contentsRect().width();
        const QString shown =
            width > 0 ? fontMetrics().elidedText(whole_, Qt::ElideMiddle, width) : whole_;
        setText(shown);
        setToolTip(shown == whole_ ? QString() : whole_);
    }

    QString whole_;
};

QPoint centredOnPrimaryScreen(const QSize& size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, size.width(), size.height());
    return {area.x() + (area.width() - size.width()) / 2,
            area.y() + (area.height() - size.height()) / 2};
}

}  // namespace

MainWindow::MainWindow(AppShell& shell) : shell_(shell) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(AppShell::kTitle);
    setWindowIcon(Panel::iconResource(templates::IDI_APP));
    resize(kProvisionalWidth, kProvisionalHeight);
    move(centredOnPrimaryScreen(size()));

    statusBar()->setSizeGripEnabled(false);
    statusText_ = AppShell::loadText(strings::IDS_READY);
    statusLabel_ = new StatusLabel(statusText_);
    statusBar()->addWidget(statusLabel_, 1);

    aboutAction_ = new QAction(AppShell::loadText(strings::IDS_ABOUT_MENU), this);
    connect(aboutAction_, &QAction::triggered, this,
            [this] { systemCommand(templates::IDM_ABOUT); });
    reportAction_ = new QAction(tr("Run &Report..."), this);
    openFolderAction_ = new QAction(tr("Open Output &Folder"), this);
    openLogAction_ = new QAction(tr("Open Rip &Log"), this);
    for (QAction* action : {reportAction_, openFolderAction_, openLogAction_}) {
        action->setEnabled(false);
    }
    // Held by the window, so that a control showing its own menu can add them.
    addActions({aboutAction_, reportAction_, openFolderAction_, openLogAction_});
    // The menu from the keyboard wherever the focus is: Shift+F10 as the
    // Menu key, which a text field would otherwise take for its own menu.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    menuKey->setContext(Qt::WindowShortcut);
    connect(menuKey, &QShortcut::activated, this, [this] {
        QWidget* focus = focusWidget() != nullptr ? focusWidget() : this;
        const QPoint at = focus->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
        QCoreApplication::sendEvent(focus, &event);
    });

    mainPanel_ = new MainPanel(shell_);
    mainPanel_->create(this, templates::IDD_MAIN, templates::IDI_APP);
    setCentralWidget(mainPanel_);
}

MainWindow::~MainWindow() = default;

void MainWindow::setStatusText(const QString& text) {
    statusText_ = text;
    if (runLine_.isEmpty()) {
        showStatusLabel(text);
    } else if (text == AppShell::loadText(strings::IDS_READY)) {
        statusBar()->clearMessage();  // no hint: the run line is what there is to read
    } else {
        statusBar()->showMessage(text, kHintMillis);
    }
}

QString MainWindow::statusText() const {
    return statusText_;
}

void MainWindow::setRunLine(const QString& line) {
    runLine_ = line;
    showStatusLabel(line.isEmpty() ? statusText_ : line);
}

QString MainWindow::shownStatus() const {
    const QString message = statusBar()->currentMessage();
    return message.isEmpty() ? statusLabel_->text() : message;
}

void MainWindow::showStatusLabel(const QString& text) {
    static_cast<StatusLabel*>(statusLabel_)->setWholeText(text);
}

void MainWindow::fitAroundPanel(const QSize& panelSize) {
    // The hints are written for the panel's font; in the desktop's default
    // font the longest of them no longer fits the window's width.
    statusBar()->setFont(mainPanel_ != nullptr ? mainPanel_->font() : font());
    // Its layout takes the new font when it handles its pending layout request.
    QCoreApplication::sendPostedEvents(statusBar(), QEvent::LayoutRequest);
    const QSize windowSize(panelSize.width(),
                           panelSize.height() + statusBar()->sizeHint().height());
    setFixedSize(windowSize);
    move(centredOnPrimaryScreen(windowSize));
}

void MainWindow::comeForward() {
    if (!isVisible()) {
        return;
    }
    if (windowState() & Qt::WindowMinimized) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::systemCommand(int id) {
    if (id != templates::IDM_ABOUT) {
        return;
    }
    if (aboutPanel_ == nullptr) {
        aboutPanel_ = new AboutPanel(*mainPanel_);
        aboutPanel_->create(this, templates::IDD_ABOUT, templates::IDI_APP);
    }
    aboutPanel_->show();
}

QList<QAction*> MainWindow::windowMenuActions() const {
    QList<QAction*> enabled;
    for (QAction* action : actions()) {
        if (action->isEnabled()) {
            enabled.push_back(action);
        }
    }
    return enabled;
}

void MainWindow::showWindowMenu(const QPoint& globalPos) {
    QMenu menu(this);
    for (QAction* command : windowMenuActions()) {
        QAction* item = menu.addAction(command->text());
        // Queued, so the panel takes the focus after the menu has given it back.
        connect(item, &QAction::triggered, command, &QAction::trigger, Qt::QueuedConnection);
    }
    menu.exec(globalPos);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    showWindowMenu(event->globalPos());
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const bool minimised = windowState() & Qt::WindowMinimized;
        shell_.setMinimised(minimised);
        if (minimised && mainPanel_) {
            mainPanel_->send(MSG_REFRESH_TITLE, 0, 0);
        } else {
            setWindowTitle(AppShell::kTitle);
        }
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::focusInEvent(QFocusEvent* event) {
    QMainWindow::focusInEvent(event);
    if (mainPanel_ && mainPanel_->isVisible()) {
        mainPanel_->restoreFocus();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        // Closing the window ends the program, like the end of the message loop.
        QCoreApplication::quit();
    }
}
