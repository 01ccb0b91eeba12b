#include "field_edit.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <memory>
#include <utility>

namespace {

qsizetype nonDigits(const QString& text) {
    qsizetype count = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            ++count;
        }
    }
    return count;
}

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

bool hasLineBreak(const QString& text) {
    return std::any_of(text.begin(), text.end(), isLineBreak);
}

QString withoutLineBreaks(QString text) {
    text.removeIf(isLineBreak);
    return text;
}

}  // namespace

FieldEdit::FieldEdit(QWidget* parent) : QLineEdit(parent) {}

bool FieldEdit::refuses(const QString& before, const QString& after) const {
    const bool grewPastLimit = after.size() > typingLimit_ && after.size() > before.size();
    const bool addedNonDigit = digitsOnly_ && nonDigits(after) > nonDigits(before);
    return grewPastLimit || addedNonDigit;
}

template <typename Edit>
void FieldEdit::guarded(Edit&& edit) {
    const QString before = text();
    const int cursor = cursorPosition();
    const int selectionStart = this->selectionStart();
    const int selectionLength = selectedText().size();
    edit();
    if (text() != before && hasLineBreak(text())) {
        const int at = cursorPosition();
        const QString single = withoutLineBreaks(text());
        setText(single);
        setCursorPosition(std::min(at, static_cast<int>(single.size())));
    }
    if (text() != before && refuses(before, text())) {
        setText(before);
        if (selectionStart >= 0) {
            setSelection(selectionStart, selectionLength);
        } else {
            setCursorPosition(cursor);
        }
    }
}

void FieldEdit::keyPressEvent(QKeyEvent* event) {
    guarded([&] { QLineEdit::keyPressEvent(event); });
}

void FieldEdit::inputMethodEvent(QInputMethodEvent* event) {
    guarded([&] { QLineEdit::inputMethodEvent(event); });
}

void FieldEdit::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    // The window's own commands (About...) after the field's, so that the
    // Menu key reaches them wherever the focus is.
    bool first = true;
    for (QAction* command : window()->actions()) {
        if (!command->isEnabled()) {
            continue;
        }
        if (std::exchange(first, false)) {
            menu->addSeparator();
        }
        QAction* item = menu->addAction(command->text());
        // Queued, so the command runs once the menu has given the focus back.
        connect(item, &QAction::triggered, command, &QAction::trigger, Qt::QueuedConnection);
    }
    // Run to its end here, so that an edit chosen from it (Paste) keeps to
    // the field's rules like any other.
    guarded([&] { menu->exec(event->globalPos()); });
}

void FieldEdit::dropEvent(QDropEvent* event) {
    guarded([&] { QLineEdit::dropEvent(event); });
}

// The middle button pastes the X11 selection here.
void FieldEdit::mouseReleaseEvent(QMouseEvent* event) {
    guarded([&] { QLineEdit::mouseReleaseEvent(event); });
}
