#include "main_panel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app_shell.h"
#include "field_edit.h"
#include "main_window.h"
#include "notifications.h"
#include "panel_templates.h"
#include "string_table.h"

using namespace templates;

namespace {

QString fromSettings(const std::string& text) {
    return QString::fromStdString(text);
}

std::string toSettings(const QString& text, int maxChars) {
    return Settings::cut(text.toStdString(), maxChars);
}

}  // namespace

namespace {

// A worker's notification on its way to the panel's thread, with the worker
// that posted it.
class WorkerMessageEvent : public QEvent {
  public:
    static QEvent::Type type() {
        static const auto kType = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kType;
    }
    WorkerMessageEvent(uint32_t sender, uint32_t message, uint32_t wParam, uint32_t lParam)
        : QEvent(type()), sender(sender), message(message), wParam(wParam), lParam(lParam) {}

    const uint32_t sender;
    const uint32_t message;
    const uint32_t wParam;
    const uint32_t lParam;
};

}  // namespace

MainPanel::MainPanel(AppShell& shell, std::unique_ptr<WorkerFactory> workers)
    : shell_(shell),
      coordinator_(
          std::make_unique<Coordinator>(*this, *this, shell.requests(), std::move(workers))) {}

MainPanel::~MainPanel() {
    // The rip worker first, then the encode worker; what they post while they
    // wind down is dropped with the panel.
    coordinator_.reset();
}

FieldEdit* MainPanel::field(int id) const {
    return controlAs<FieldEdit>(id);
}
QPushButton* MainPanel::startButton() const {
    return controlAs<QPushButton>(IDC_START);
}
QPushButton* MainPanel::stopEncodeButton() const {
    return controlAs<QPushButton>(IDC_STOP_ENCODE);
}
QLabel* MainPanel::ripStatus() const {
    return controlAs<QLabel>(IDC_RIP_STATUS);
}
QLabel* MainPanel::encodeStatus() const {
    return controlAs<QLabel>(IDC_ENCODE_STATUS);
}
QProgressBar* MainPanel::ripProgress() const {
    return controlAs<QProgressBar>(IDC_RIP_PROGRESS);
}
QProgressBar* MainPanel::encodeProgress() const {
    return controlAs<QProgressBar>(IDC_ENCODE_PROGRESS);
}

void MainPanel::onInit() {
    if (auto* window = qobject_cast<MainWindow*>(parentWidget())) {
        window->fitAroundPanel(size());
    }

    const Settings& settings = shell_.settings();
    field(IDC_PREFIX)->setText(fromSettings(settings.Prefix));
    field(IDC_SAMPLE)->setText(fromSettings(settings.Sample));
    field(IDC_FADE)->setText(fromSettings(settings.Fade));
    field(IDC_BITRATE)->setText(fromSettings(settings.Bitrate));
    field(IDC_MAXRATE)->setText(fromSettings(settings.Maxrate));
    controlAs<QCheckBox>(IDC_FULLTRACK)->setChecked(settings.FullTrack);
    controlAs<QCheckBox>(IDC_VARIABLE_RATE)->setChecked(settings.VariableRate);
    controlAs<QCheckBox>(IDC_KEEPWAV)->setChecked(settings.KeepWAV);

    field(IDC_PREFIX)->selectAll();
    // The limits stop typing only, so a longer text from the file shows whole.
    field(IDC_PREFIX)->setTypingLimit(Settings::kPrefixChars);
    for (int id : {IDC_SAMPLE, IDC_FADE, IDC_BITRATE, IDC_MAXRATE}) {
        field(id)->setTypingLimit(Settings::kNumberChars);
    }

    control(IDC_SETTINGS_FRAME)->raise();
    control(IDC_PROGRESS_FRAME)->raise();
    field(IDC_PREFIX)->setFocus(Qt::OtherFocusReason);
}

void MainPanel::onClose() {
    if (QWidget* window = parentWidget()) {
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }
}

void MainPanel::onCommand(int id, Notify code, QWidget*) {
    switch (code) {
        case Notify::SetFocus:
            showStatus(AppShell::loadText(id));
            return;
        case Notify::KillFocus:
            showStatus(AppShell::loadText(strings::IDS_READY));
            return;
        case Notify::Clicked:
            if (id == IDC_START) {
                coordinator_->startClicked();
            } else if (id == IDC_STOP_ENCODE) {
                coordinator_->stopEncodeClicked();
            } else if (id == IDC_DIRECTORY) {
                chooseDirectory();
            }
            return;
        case Notify::Changed:
            return;
    }
}

void MainPanel::onMessage(uint32_t message, uint32_t, uint32_t) {
    if (message == MSG_REFRESH_TITLE) {
        coordinator_->refreshTitle();
    }
}

bool MainPanel::event(QEvent* event) {
    if (event->type() == WorkerMessageEvent::type()) {
        const auto* m = static_cast<WorkerMessageEvent*>(event);
        coordinator_->handleMessage(m->sender, m->message, m->wParam, m->lParam);
        return true;
    }
    return Panel::event(event);
}

void MainPanel::postTagged(uint32_t sender, uint32_t message, uint32_t wParam,
                           uint32_t lParam) noexcept {
    try {
        QCoreApplication::postEvent(this, new WorkerMessageEvent(sender, message, wParam, lParam));
    } catch (...) {
        // Out of memory: the notification is dropped, the worker goes on.
    }
}

void MainPanel::setStartText(const std::string& text) {
    startButton()->setText(QString::fromStdString(text));
}
void MainPanel::setStopEncodeVisible(bool visible) {
    stopEncodeButton()->setVisible(visible);
}
void MainPanel::setRipStatus(const std::string& text) {
    ripStatus()->setText(QString::fromStdString(text));
}
void MainPanel::setRipProgress(int position) {
    ripProgress()->setValue(position);
}
void MainPanel::setEncodeStatus(const std::string& text) {
    encodeStatus()->setText(QString::fromStdString(text));
}
void MainPanel::setEncodeProgress(int position) {
    encodeProgress()->setValue(position);
}
void MainPanel::setTitle(const std::string& title) {
    if (QWidget* window = parentWidget()) {
        window->setWindowTitle(QString::fromStdString(title));
    }
}
bool MainPanel::isMinimised() const {
    return shell_.isMinimised();
}

RipSettings MainPanel::takeRipSettings() {
    copyFieldsToSettings();
    return shell_.settings().ripSettings();
}

void MainPanel::copyFieldsToSettings() {
    Settings& settings = shell_.settings();
    settings.Prefix = toSettings(field(IDC_PREFIX)->text(), Settings::kPrefixChars);
    settings.Fade = toSettings(field(IDC_FADE)->text(), Settings::kNumberChars);
    settings.Sample = toSettings(field(IDC_SAMPLE)->text(), Settings::kNumberChars);
    settings.Bitrate = toSettings(field(IDC_BITRATE)->text(), Settings::kNumberChars);
    settings.Maxrate = toSettings(field(IDC_MAXRATE)->text(), Settings::kNumberChars);
    settings.FullTrack = controlAs<QCheckBox>(IDC_FULLTRACK)->isChecked();
    settings.VariableRate = controlAs<QCheckBox>(IDC_VARIABLE_RATE)->isChecked();
    settings.KeepWAV = controlAs<QCheckBox>(IDC_KEEPWAV)->isChecked();
}

void MainPanel::showProblem(const std::string& text) {
    showStatus(QString::fromStdString(text));
}

void MainPanel::showStatus(const QString& text) {
    if (auto* window = qobject_cast<MainWindow*>(parentWidget())) {
        window->setStatusText(text);
    }
}

void MainPanel::chooseDirectory() {
    Settings& settings = shell_.settings();
    const FolderChooser chooser(settings.BeginDir);
    const std::optional<std::string> chosen =
        chooser.choose(this, AppShell::loadText(strings::IDS_CHOOSE_DIRECTORY));
    // A path longer than the field would point elsewhere once cut, and one
    // with a line break cannot live on one line of the settings file: keep
    // the old one.
    if (chosen && Settings::cut(*chosen, Settings::kPathChars) == *chosen &&
        chosen->find_first_of("\r\n") == std::string::npos) {
        settings.BeginDir = *chosen;
    }
}

std::optional<std::string> FolderChooser::choose(QWidget* owner, const QString& title) const {
    QFileDialog dialog(owner, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(QDir(QString::fromStdString(initialFolder_)).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).toStdString();
}
