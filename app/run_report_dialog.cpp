/*
 * Builds a non-blocking report window with a read-only text and Open Folder, Open Log and Close
 * buttons. setReport fills the text and keeps the two paths that the Open buttons pass to the
 * opener; each button is enabled only when its path is non-empty. Because the opener is passed in,
 * what a button does can be replaced. The focus goes to Close both when a report is set and when
 * the window is shown.
 */
#include "run_report_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool RunReportDialog::openWithDesktop(const QUrl& url) {
    // Returns whether the desktop could open the URL; the button handlers ignore the result.
    return QDesktopServices::openUrl(url);
}

RunReportDialog::RunReportDialog(QWidget* parent, Opener opener)
    : QDialog(parent), opener_(std::move(opener)) {
    setWindowTitle(tr("Run Report"));
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Reachable with Tab like any control, and its text selectable from the
    // keyboard.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab moves the focus on instead of being taken by the text, so the buttons stay reachable.
    text_->setTabChangesFocus(true);
    const QFontMetrics metrics(text_->font());
    // At least about 60 average characters wide and 10 lines high, in the text's own font.
    text_->setMinimumSize(metrics.averageCharWidth() * 60, metrics.lineSpacing() * 10);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    openFolder_ = buttons->addButton(tr("Open &Folder"), QDialogButtonBox::ActionRole);
    openLog_ = buttons->addButton(tr("Open &Log"), QDialogButtonBox::ActionRole);
    close_ = buttons->button(QDialogButtonBox::Close);
    // Enter presses Close, which rejects and so closes the window.
    close_->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(openFolder_, &QPushButton::clicked, this,
            [this] { opener_(QUrl::fromLocalFile(folder_)); });
    connect(openLog_, &QPushButton::clicked, this,
            [this] { opener_(QUrl::fromLocalFile(logPath_)); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
}

void RunReportDialog::setReport(const QString& details, const QString& folder,
                                const QString& logPath) {
    text_->setPlainText(details);
    folder_ = folder;
    logPath_ = logPath;
    openFolder_->setEnabled(!folder.isEmpty());
    openLog_->setEnabled(!logPath.isEmpty());
    close_->setFocus();
}

void RunReportDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Called after the base class, so it overrides wherever the window system put the focus.
    close_->setFocus();
}

QString RunReportDialog::text() const {
    return text_->toPlainText();
}
