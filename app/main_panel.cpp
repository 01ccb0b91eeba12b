/*
 * Runs the main window's panel. It fills the fields from the settings and passes Start, Stop
 * encode and Directory presses to the Coordinator, showing the Coordinator's state in the rows,
 * progress bars and status bar. Worker threads reach the panel only through postTagged, which
 * queues a WorkerMessageEvent; event() hands each event to the coordinator on the panel's thread,
 * then checks whether the watched run has ended. A run goes through beginRun, progress into the
 * time-left estimate, and endRun. The lookup's release question arrives through ReleaseChoice's
 * callbacks, queued to this thread.
 */
#include "main_panel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "app/resources/panel_templates.h"
#include "app/resources/string_table.h"
#include "app_shell.h"
#include "field_edit.h"
#include "lookup_report.h"
#include "main_window.h"
#include "output_folder.h"
#include "pipeline/notifications.h"
#include "release_chooser.h"
#include "row_text.h"
#include "run_summary.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;
using namespace templates;

namespace {

// Settings hold UTF-8 text; a loaded value is shown as is, without cutting.
QString fromSettings(const std::string& text) {
    return QString::fromStdString(text);
}

// Cut to maxChars by Settings::cut after conversion to UTF-8.
std::string toSettings(const QString& text, int maxChars) {
    return Settings::cut(text.toStdString(), maxChars);
}

// The Start button's hint while a press of it stops the run.
constexpr const char* kStopHint = "Select to stop ripping and MP3 encoding";
// How often the run line's time left is brought up to date.
constexpr int kRunLineMillis = 1000;

}  // namespace

namespace {

// A worker's notification on its way to the panel's thread, with the worker
// that posted it.
class WorkerMessageEvent : public QEvent {
  public:
    // Registered once, on the first call; the static keeps the same type for the program's life,
    // so event() can tell these events from all others.
    static QEvent::Type type() {
        static const auto kType = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kType;
    }
    WorkerMessageEvent(uint32_t sender, uint32_t message, uint32_t wParam, uint32_t lParam)
        : QEvent(type()), sender(sender), message(message), wParam(wParam), lParam(lParam) {}

    // Copied as posted and handed unchanged to Coordinator::handleMessage.
    const uint32_t sender;
    const uint32_t message;
    const uint32_t wParam;
    const uint32_t lParam;
};

}  // namespace

// releaseChoice_ is built first, so its callbacks exist before the coordinator does. Both
// callbacks run on the lookup's thread and only queue work to this one. The lambdas capture discId
// and releases by value, so the copies outlive the caller's arguments.
MainPanel::MainPanel(AppShell& shell, std::unique_ptr<WorkerFactory> workers)
    : shell_(shell),
      // The lookup asks on the disc opener's thread: the question and its
      // withdrawal are posted to this one, never waited for.
      releaseChoice_(ReleaseChoice::create(
          {[this](uint64_t ticket, const std::string& discId,
                  const std::vector<tonvale::lookup::Release>& releases) {
               QMetaObject::invokeMethod(
                   this, [this, ticket, discId, releases] { askRelease(ticket, discId, releases); },
                   Qt::QueuedConnection);
           },
           [this](uint64_t ticket) {
               QMetaObject::invokeMethod(
                   this,
                   [this, ticket] {
                       // Without a chooser nothing was ever asked on screen, so there is nothing
                       // to withdraw.
                       if (releaseChooser_ != nullptr) {
                           releaseChooser_->withdraw(ticket);
                       }
                   },
                   Qt::QueuedConnection);
           }})),
      coordinator_(
          std::make_unique<Coordinator>(*this, *this, shell.requests(), std::move(workers))) {}

MainPanel::~MainPanel() {
    // A question still waiting for the user ends unanswered, and none is
    // asked any more: the thread that asks is joined below.
    releaseChoice_->close();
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

// Sizes the window around the panel first, then fills the fields and check boxes from the settings
// and sets the typing limits after the texts. It wires the window's menu actions and makes the
// run-line timer, which starts only with a run.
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

    // Selected so the first keys typed replace the prefix, which gets the focus at the end of
    // onInit.
    field(IDC_PREFIX)->selectAll();
    // The limits stop typing only, so a longer text from the file shows whole.
    field(IDC_PREFIX)->setTypingLimit(Settings::kPrefixChars);
    for (int id : {IDC_SAMPLE, IDC_FADE, IDC_BITRATE, IDC_MAXRATE}) {
        field(id)->setTypingLimit(Settings::kNumberChars);
    }

    if (auto* window = qobject_cast<MainWindow*>(parentWidget())) {
        connect(window->reportAction(), &QAction::triggered, this, &MainPanel::showReport);
        connect(window->openFolderAction(), &QAction::triggered, this,
                [this] { opener_(QUrl::fromLocalFile(QString::fromStdString(report_.folder()))); });
        connect(window->openLogAction(), &QAction::triggered, this, [this] {
            opener_(QUrl::fromLocalFile(QString::fromStdString(report_.logPath())));
        });
    }
    runLineTimer_ = new QTimer(this);
    runLineTimer_->setInterval(kRunLineMillis);
    connect(runLineTimer_, &QTimer::timeout, this, &MainPanel::showRunLine);
    // The template's texts serve as the whole texts until the coordinator first sets the rows.
    wholeRipStatus_ = ripStatus()->text();
    wholeEncodeStatus_ = encodeStatus()->text();

    control(IDC_SETTINGS_FRAME)->raise();
    control(IDC_PROGRESS_FRAME)->raise();
    field(IDC_PREFIX)->setFocus(Qt::OtherFocusReason);
}

void MainPanel::onClose() {
    if (QWidget* window = parentWidget()) {
        // Queued, so the window closes once the current event has been handled rather than in the
        // middle of it.
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }
}

// SetFocus shows the control's hint. KillFocus puts back the ready text unless the run's report is
// showing. Changed needs nothing here.
void MainPanel::onCommand(int id, Notify code, QWidget*) {
    switch (code) {
        case Notify::SetFocus:
            showStatus(hintFor(id));
            return;
        case Notify::KillFocus:
            // The run's report taking the focus leaves the status bar as it
            // was: it tells the same run.
            if (reportDialog_ == nullptr || !reportDialog_->isVisible()) {
                showStatus(AppShell::loadText(strings::IDS_READY));
            }
            return;
        case Notify::Clicked:
            if (id == IDC_START) {
                pressStart();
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
    // Only MSG_REFRESH_TITLE is handled; both parameters are ignored.
    if (message == MSG_REFRESH_TITLE) {
        coordinator_->refreshTitle();
    }
}

bool MainPanel::event(QEvent* event) {
    if (event->type() == WorkerMessageEvent::type()) {
        const auto* m = static_cast<WorkerMessageEvent*>(event);
        coordinator_->handleMessage(m->sender, m->message, m->wParam, m->lParam);
        // After every notification, since any one of them may be the one that leaves the
        // coordinator idle.
        watchRunEnd();
        return true;
    }
    return Panel::event(event);
}

void MainPanel::postTagged(uint32_t sender, uint32_t message, uint32_t wParam,
                           uint32_t lParam) noexcept {
    try {
        // postEvent takes ownership of the event. The try covers the allocation, so a failed new
        // cannot throw out of this noexcept function.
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
    // The whole text is kept for the tooltip; only the fitted form is shown.
    wholeRipStatus_ = QString::fromStdString(text);
    fitRow(ripStatus(), wholeRipStatus_);
}
void MainPanel::setRipProgress(int position) {
    ripProgress()->setValue(position);
}
void MainPanel::setEncodeStatus(const std::string& text) {
    wholeEncodeStatus_ = QString::fromStdString(text);
    fitRow(encodeStatus(), wholeEncodeStatus_);
}

void MainPanel::fitRow(QLabel* row, const QString& whole) {
    // When the fitted text differs from the whole, the whole text becomes the tooltip; when the
    // whole text fits, the tooltip is cleared.
    const QString shown = fitRowText(whole, row->fontMetrics(), row->contentsRect().width());
    row->setText(shown);
    row->setToolTip(shown == whole ? QString() : whole);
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
    // The fields are copied in first, so the rip uses what is on screen; the asker lets the lookup
    // put its release question to releaseChoice_.
    copyFieldsToSettings();
    RipSettings settings = shell_.settings().ripSettings();
    settings.askRelease = releaseChoice_->asker();
    return settings;
}

void MainPanel::askRelease(uint64_t ticket, const std::string& discId,
                           const std::vector<tonvale::lookup::Release>& releases) {
    // Made on the first question and reused after that; chosen is connected only at creation, so
    // each answer reaches releaseChosen once.
    if (releaseChooser_ == nullptr) {
        releaseChooser_ = new ReleaseChooserDialog(this);
        connect(releaseChooser_, &ReleaseChooserDialog::chosen, this, &MainPanel::releaseChosen);
    }
    releaseChooser_->ask(ticket, discId, releases);
}

void MainPanel::releaseChosen(uint64_t ticket, int index) {
    // The answer goes back before any check, so the waiting lookup is released even when nothing
    // was taken. Only an index within the chooser's list is remembered: with three releases, 2 is
    // kept, but -1 or 3 are not.
    releaseChoice_->answer(ticket, index);
    if (index < 0 || releaseChooser_ == nullptr ||
        static_cast<size_t>(index) >= releaseChooser_->releases().size()) {
        return;  // none taken: the next rip of the disc asks again
    }
    const std::string& discId = releaseChooser_->discId();
    const std::string& releaseId = releaseChooser_->releases()[index].id;
    Settings& settings = shell_.settings();
    if (!settings.rememberRelease(discId, releaseId)) {
        // The file is not ours to write: the choice holds until the program ends.
        settings.Releases[discId] = releaseId;
    }
}

// Each text is cut to the same limit that onInit gives as the field's typing limit, so a longer
// text read from the file is shortened here on its way back.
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
    report_.problem(text);
    showStatus(QString::fromStdString(text));
}

void MainPanel::trackProgress(Stage stage, int32_t trackIndex, double done, bool ended) {
    // Nothing is tracked without an estimate, which exists only during a run with RunStatus on.
    if (!estimate_) {
        return;
    }
    // The estimate takes its tracks from the newest request at the first progress after a request
    // exists.
    if (!estimate_->hasTracks() && !shell_.requests().empty()) {
        estimate_->setTracksOf(shell_.requests().back());
    }
    estimate_->progress(stage, trackIndex, done, ended);
    if (ended) {
        showRunLine();  // between the timer's updates, at each track's end
    }
}

void MainPanel::runStarted(const RipRequest& request) {
    const LookupReport lookup =
        lookupReportOf(request.lookup, request.disc.lookup, LookupReader::Window);
    std::vector<std::string> told = lookup.lines;
    for (const std::string& note : lookup.notes) {
        told.push_back("note: " + note);
    }
    if (told.empty()) {
        return;  // lookups off: the window tells what it always told
    }
    report_.lookupTold(told);
    // The text's source, else why there is none from the network.
    const std::string found = lookupFoundLine(request.disc.lookup);
    // The text's source comes first; without one, the first note shows, such as "note: the lookup
    // was stopped".
    if (!found.empty()) {
        showStatus(QString::fromStdString(found));
    } else if (!lookup.notes.empty()) {
        showStatus(QString::fromStdString("note: " + lookup.notes.front()));
    }
}

QString MainPanel::hintFor(int id) const {
    // While Start reads kStopText, a press of it stops the run, so the template's hint for
    // IDC_START would be wrong.
    if (id == IDC_START && startButton()->text() == Coordinator::kStopText) {
        return kStopHint;
    }
    return AppShell::loadText(id);
}

void MainPanel::showFocusHint() {
    const QWidget* focus = QApplication::focusWidget();
    // Only a focus inside this panel has a hint. A focus elsewhere, or a widget without a
    // controlId property (0), shows the ready text.
    const int id =
        focus != nullptr && isAncestorOf(focus) ? focus->property("controlId").toInt() : 0;
    showStatus(id != 0 ? hintFor(id) : AppShell::loadText(strings::IDS_READY));
}

void MainPanel::pressStart() {
    // A press that begins a run, rather than one that stops the run or the
    // encoding still going, or withdraws a start that waits.
    const bool begins = !coordinator_->hasRipWorker() && !coordinator_->hasEncodeWorker() &&
                        !coordinator_->isOpening() &&
                        startButton()->text() == Coordinator::kStartText;
    if (begins && !beginRun()) {
        return;
    }
    // If startClicked told a problem, the count grows and the problem stays in the status bar
    // instead of the focus hint.
    const size_t told = report_.problemCount();
    coordinator_->startClicked();
    if (begins && report_.problemCount() == told) {
        showFocusHint();
    }
    // A stop may leave the coordinator idle at once, so the end of a run is checked after any
    // press.
    watchRunEnd();
}

bool MainPanel::beginRun() {
    // Copied first so BeginDir is current. The folder is checked and locked before anything about
    // the last run is cleared, so a refused run leaves the window's actions as they were.
    copyFieldsToSettings();
    const std::string folder = shell_.settings().BeginDir;
    if (const auto problem = windowOutputFolderProblem(folder, Settings::kPathChars)) {
        refuseRun(folder, *problem);
        return false;
    }
    // The last run's lock is kept when the next goes into the same folder.
    const bool locked = folderLock_.held() && folderLock_.folder() == folder;
    if (!locked && !folderLock_.acquire(folder)) {
        refuseRun(folder, "another run is writing into " + folder);
        return false;
    }
    report_.begin(folder);
    if (reportDialog_ != nullptr) {
        reportDialog_->hide();
    }
    if (auto* window = qobject_cast<MainWindow*>(parentWidget())) {
        for (QAction* action :
             {window->reportAction(), window->openFolderAction(), window->openLogAction()}) {
            action->setEnabled(false);
        }
    }
    // A request count above this later means the run made a request of its own.
    requestsAtStart_ = shell_.requests().size();
    runWatched_ = true;
    // The estimate and its timer exist only with RunStatus on; trackProgress and showRunLine both
    // allow for their absence.
    if (shell_.settings().RunStatus) {
        estimate_.emplace();
        runLineTimer_->start();
    }
    showRunLine();
    return true;
}

// A refused run still gets a whole report, begun and ended without a summary, so the enabled
// Report action can show why nothing ran.
void MainPanel::refuseRun(const std::string& folder, const std::string& problem) {
    report_.begin(folder);
    report_.problem(problem);
    report_.end(std::nullopt);
    showStatus(QString::fromStdString(problem));
    showRunLine();
    if (auto* window = qobject_cast<MainWindow*>(parentWidget())) {
        window->reportAction()->setEnabled(true);
    }
}

void MainPanel::watchRunEnd() {
    // runWatched_ limits endRun to once per run: it is cleared there and set again only by
    // beginRun.
    if (runWatched_ && coordinator_->isIdle()) {
        endRun();
    }
}

void MainPanel::endRun() {
    runWatched_ = false;
    runLineTimer_->stop();
    folderLock_.release();
    std::optional<RunSummary> summary;
    // A run that made no request ends its report without a summary.
    if (shell_.requests().size() > requestsAtStart_) {
        summary.emplace(shell_.requests().back().jobs, coordinator_->outcomes());
    }
    report_.end(std::move(summary), coordinator_->logPath());
    estimate_.reset();
    showRunLine();
    if (auto* window = qobject_cast<MainWindow*>(parentWidget())) {
        window->reportAction()->setEnabled(report_.hasDetails());
        const bool offer = shell_.settings().RunStatus;
        // The folder and log actions are offered only with RunStatus on: the folder action when
        // the folder exists, the log action when a log path was given.
        window->openFolderAction()->setEnabled(offer &&
                                               std::filesystem::is_directory(report_.folder()));
        window->openLogAction()->setEnabled(offer && !report_.logPath().empty());
    }
    // A run whose tracks did not all come through is told in full at once;
    // a disc that could not be opened is told in the row and the status bar.
    if (report_.hadTracks() && report_.hasProblems()) {
        showReport();
    }
}

void MainPanel::showRunLine() {
    auto* window = qobject_cast<MainWindow*>(parentWidget());
    // No run line without a MainWindow parent or with RunStatus off.
    if (window == nullptr || !shell_.settings().RunStatus) {
        return;
    }
    // The drive is named only while a watched run has a request of its own.
    if (runWatched_ && shell_.requests().size() > requestsAtStart_) {
        report_.setDrive(shell_.requests().back().disc.drive.describe());
    }
    // Without an estimate, statusLine gets no time left.
    const std::optional<double> left = estimate_ ? estimate_->secondsLeft() : std::nullopt;
    window->setRunLine(QString::fromStdString(report_.statusLine(left)));
}

void MainPanel::showReport() {
    // Only an ended report is shown. The dialog is made on first use and filled anew on each call,
    // so it shows the latest run.
    if (!report_.ended()) {
        return;
    }
    if (reportDialog_ == nullptr) {
        // Calls through opener_ when used, so an opener set later with setOpener still applies.
        reportDialog_ = new RunReportDialog(this, [this](const QUrl& url) { return opener_(url); });
    }
    reportDialog_->setReport(QString::fromStdString(report_.details()),
                             QString::fromStdString(report_.folder()),
                             QString::fromStdString(report_.logPath()));
    reportDialog_->show();
    reportDialog_->raise();
    reportDialog_->activateWindow();
}

void MainPanel::showStatus(const QString& text) {
    if (auto* window = qobject_cast<MainWindow*>(parentWidget())) {
        window->setStatusText(text);
    }
}

void MainPanel::chooseDirectory() {
    Settings& settings = shell_.settings();
    // The chooser opens on the current BeginDir. A refused choice leaves BeginDir as it was and
    // tells why in the status bar.
    const FolderChooser chooser(settings.BeginDir);
    const std::optional<std::string> chosen =
        chooser.choose(this, AppShell::loadText(strings::IDS_CHOOSE_DIRECTORY));
    // A path longer than the field would point elsewhere once cut, and one
    // with a line break cannot live on one line of the settings file: keep
    // the old one.
    if (!chosen) {
        return;
    }
    // A path that Settings::cut changes is longer than kPathChars.
    if (Settings::cut(*chosen, Settings::kPathChars) != *chosen) {
        showStatus(QString("The folder is longer than %1 characters; the output directory stays %2")
                       .arg(Settings::kPathChars)
                       .arg(QString::fromStdString(settings.BeginDir)));
    } else if (chosen->find_first_of("\r\n") != std::string::npos) {
        showStatus(QString("A folder with a line break in its name cannot be kept; the output "
                           "directory stays %1")
                       .arg(QString::fromStdString(settings.BeginDir)));
    } else {
        settings.BeginDir = *chosen;
    }
}

std::optional<std::string> FolderChooser::choose(QWidget* owner, const QString& title) const {
    QFileDialog dialog(owner, title);
    // Directory mode with ShowDirsOnly lets only folders be picked; the starting folder is made
    // absolute first.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(QDir(QString::fromStdString(initialFolder_)).absolutePath());
    // Cancel, or an accepted dialog with nothing selected, gives nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // Returned with the platform's own separators, such as backslashes on Windows.
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).toStdString();
}
