// The pipeline driven through the window: a generated disc image through the
// real CD layer and the real encoder library, Start pressed with real input,
// the rows, bars, buttons and title read back from the widgets; and the about
// panel reached through the window's menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "app/about_panel.h"
#include "app/app_shell.h"
#include "app/field_edit.h"
#include "app/main_panel.h"
#include "app/main_window.h"
#include "app/output_folder_lock.h"
#include "app/resources/panel_templates.h"
#include "app/run_report_dialog.h"
#include "app_test_support.h"
#include "platform/cdrom/cdrom.h"
#include "tests/lookup/stand_in_server.h"
#include "tools/discgen/disc_image.h"

using namespace templates;

namespace {

constexpr int kLongWaitMs = 120000;

class PipelineWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        useFreshInstanceName();
        shell.settings().load();
        shell.settings().Lookup = false;  // a test asks the network nothing
        shell.settings().BeginDir = dir.path().toStdString();
        shell.settings().FullTrack = true;
        shell.settings().Bitrate = "128";
    }
    void TearDown() override {
        shell.destroyMainWindow();
        ClearCDDevices();
    }

    void insertDisc(std::vector<double> trackSeconds) {
        DiscImagePlan disc;
        disc.trackSeconds = std::move(trackSeconds);
        const std::string cue = dir.file("disc.cue").toStdString();
        ASSERT_TRUE(writeDiscImage(cue, disc));
        AddCDDevice(cue.c_str());
    }
    void open() {
        ASSERT_TRUE(shell.createMainWindow());
        window = shell.mainWindow();
        panel = shell.mainPanel();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void pressStart() { QTest::mouseClick(panel->startButton(), Qt::LeftButton); }
    bool waitIdle() {
        return QTest::qWaitFor([&] { return panel->coordinator().isIdle(); }, kLongWaitMs);
    }
    bool exists(const QString& name) const { return QFile::exists(dir.file(name)); }

    ScopedWorkDir dir;
    AppShell shell;
    MainWindow* window = nullptr;
    MainPanel* panel = nullptr;
};

TEST_F(PipelineWindowTest, StartRipsAndEncodesEveryTrackAndTheRowsEndDone) {
    insertDisc({2.0, 3.0, 2.0});
    open();
    pressStart();
    EXPECT_EQ(panel->startButton()->text(), "Stop &It!");
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->stopEncodeButton()->isVisible(); }, 20000));
    ASSERT_TRUE(waitIdle());
    QTest::qWait(50);  // the last notifications

    EXPECT_EQ(panel->wholeRipStatus(), "<done>");
    EXPECT_EQ(panel->wholeEncodeStatus(), "<done>");
    EXPECT_EQ(panel->ripProgress()->value(), 0);
    EXPECT_EQ(panel->encodeProgress()->value(), 0);
    EXPECT_FALSE(panel->stopEncodeButton()->isVisible());
    EXPECT_EQ(panel->startButton()->text(), "Start &It!");
    for (const char* track : {"1", "2", "3"}) {
        const QString base = QString("Track File Prefix") + track;
        EXPECT_TRUE(exists(base + ".mp3")) << track;
        EXPECT_FALSE(exists(base + ".wav")) << track;
    }
    ASSERT_EQ(shell.requests().size(), 1u);
}

// `text` as a JSON string, quotes included.
std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c == '\n' ? ' ' : c;
    }
    return quoted + "\"";
}

// The lookups' cache in a folder of the test while it lives.
class ScopedCacheHome {
  public:
    explicit ScopedCacheHome(const QString& folder) : old_(qgetenv("XDG_CACHE_HOME")) {
        qputenv("XDG_CACHE_HOME", folder.toUtf8());
    }
    ~ScopedCacheHome() {
        if (old_.isNull()) {
            qunsetenv("XDG_CACHE_HOME");
        } else {
            qputenv("XDG_CACHE_HOME", old_);
        }
    }

  private:
    const QByteArray old_;
};

// The window tells what the lookup found: where the text came from in the
// status bar as the run starts, or why the network gave none; everything it
// said, notes of services that did not answer included, in the run's report,
// which such a note does not push in front of the user. The services are a
// stand-in on 127.0.0.1.
TEST_F(PipelineWindowTest, TheLookupIsToldInTheStatusBarAndTheRunsReport) {
    const std::string release = R"({"id": "x", "releases": [{
        "id": "aaaaaaaa-1111-2222-3333-444444444444", "title": "Net Album",
        "date": "2003-04-05", "country": "GB",
        "artist-credit": [{"name": "Net Artist", "joinphrase": ""}],
        "media": [{"position": 1, "format": "CD", "discs": [{"id": "x"}], "track-count": 2,
                   "tracks": [{"position": 1, "title": "One"}, {"position": 2, "title": "Two"}]}]}]})";
    struct Case {
        const char* name;
        std::string routes;
        QString status;                 // as the run starts
        std::vector<std::string> told;  // in the report
    };
    const Case cases[] = {
        {"found, AccurateRip down",
         R"([{"prefix": "/ws/2/discid/", "body": )" + jsonText(release) +
             R"(}, {"prefix": "/accuraterip/", "status": 500, "body": "down"}])",
         "MusicBrainz: \"Net Album\" by Net Artist",
         {"MusicBrainz: aaaaaaaa-1111-2222-3333-444444444444 2003-04-05 GB CD \"Net Album\" by "
          "Net Artist",
          "note: AccurateRip: "}},
        {"MusicBrainz down, gnudb knows nothing",
         R"([{"prefix": "/ws/2/", "status": 500, "body": "down"}])",
         "note: MusicBrainz: ",
         {"note: MusicBrainz: "}},
    };
    const ScopedCacheHome cacheHome(dir.file("cache"));  // never the user's cache
    insertDisc({2.0, 2.0});
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StandInServer services(c.routes);
        ASSERT_NE(services.port(), 0);
        QDir(dir.file("cache")).removeRecursively();
        Settings& settings = shell.settings();
        settings.Lookup = true;
        settings.Cover = false;
        for (std::string* server : {&settings.MusicBrainzServer, &settings.GnudbServer,
                                    &settings.CoverArtServer, &settings.AccurateRipServer}) {
            *server = services.url("");
        }
        settings.BeginDir = dir.file(c.name).toStdString();
        pressStart();
        QString seen;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (window->shownStatus().startsWith(c.status)) {
                    seen = window->shownStatus();
                }
                return panel->coordinator().isIdle() && panel->runReport().ended();
            },
            kLongWaitMs));
        EXPECT_TRUE(seen.startsWith(c.status)) << window->shownStatus().toStdString();
        const std::string details = panel->runReport().details();
        for (const std::string& line : c.told) {
            EXPECT_NE(details.find(line), std::string::npos) << line << " in\n" << details;
        }
        EXPECT_EQ(details.find("--release"), std::string::npos) << "a batch option:\n" << details;
        EXPECT_FALSE(panel->runReport().hasProblems());
        EXPECT_TRUE(panel->reportDialog() == nullptr || !panel->reportDialog()->isVisible())
            << "a note pushed the report in front";
        EXPECT_TRUE(window->reportAction()->isEnabled()) << "the report is there to read";
    }
}

TEST_F(PipelineWindowTest, MinimisedTitleShowsTheWorkAndClosingStopsBothWorkers) {
    insertDisc({40.0, 40.0, 40.0, 40.0});
    shell.settings().KeepWAV = false;
    open();
    pressStart();
    // Every track ripped, the encoder working through the backlog.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return panel->wholeRipStatus() == "<done>" &&
                   panel->wholeEncodeStatus().startsWith("track");
        },
        kLongWaitMs));

    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.isMinimised(); }, 5000));
    EXPECT_EQ(window->windowTitle(),
              "Tonvale Alpha 0.2.1 - encoding " + panel->wholeEncodeStatus());
    window->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.isMinimised(); }, 5000));
    EXPECT_EQ(window->windowTitle(), "Tonvale Alpha 0.2.1");

    // Closing the window with work in progress stops and joins both workers.
    shell.destroyMainWindow();
    panel = nullptr;
    int encoded = 0;
    for (const char* track : {"1", "2", "3", "4"}) {
        const QString base = QString("Track File Prefix") + track;
        // Every track is a complete MP3 or a WAV still waiting, never both,
        // and the encode in progress left nothing.
        EXPECT_NE(exists(base + ".mp3"), exists(base + ".wav")) << track;
        encoded += exists(base + ".mp3") ? 1 : 0;
    }
    EXPECT_LT(encoded, 4);
}

// With EncodeJobs=2 two encoders work at once: the row names both tracks,
// the files decode, and Stop Encode stops both.
TEST_F(PipelineWindowTest, TwoEncodersShowInTheRowAndStopEncodeStopsBoth) {
    insertDisc({40.0, 40.0, 40.0, 40.0});
    shell.settings().EncodeJobs = 2;
    open();
    const auto waitForBothEncoders = [&] {
        return QTest::qWaitFor(
            [&] {
                return panel->wholeEncodeStatus() == "tracks 1, 2" &&
                       panel->coordinator().encoderCount() == 2;
            },
            kLongWaitMs);
    };
    // The rows are drawn once the last message is handled: waited for, not
    // timed, so that a busy machine cannot make them late.
    const auto waitForEncodeRowDone = [&] {
        return QTest::qWaitFor([&] { return panel->wholeEncodeStatus() == "<done>"; }, kLongWaitMs);
    };
    pressStart();
    ASSERT_TRUE(waitForBothEncoders());
    EXPECT_TRUE(panel->stopEncodeButton()->isVisible());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(waitForEncodeRowDone()) << panel->wholeEncodeStatus().toStdString();
    EXPECT_EQ(panel->encodeProgress()->value(), 0);
    for (const char* track : {"1", "2", "3", "4"}) {
        const QString mp3 = dir.file(QString("Track File Prefix") + track + ".mp3");
        EXPECT_EQ(QProcess::execute("mpg123", {"-q", "-w", "/dev/null", mp3}), 0) << track;
    }

    // Again into another folder; once every track is ripped, Stop Encode.
    shell.settings().BeginDir = dir.file("again").toStdString();
    QDir().mkpath(dir.file("again"));
    pressStart();
    ASSERT_TRUE(waitForBothEncoders());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->wholeRipStatus() == "<done>"; }, kLongWaitMs));
    // What the encoders had done when Stop Encode came: on a busy machine
    // they may have finished a track or two while the rip went on.
    const QStringList encodedBefore = QDir(dir.file("again")).entryList({"*.mp3"}, QDir::Files);
    const QString inProgress = panel->wholeEncodeStatus();
    QTest::mouseClick(panel->stopEncodeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(waitForEncodeRowDone()) << panel->wholeEncodeStatus().toStdString();
    EXPECT_EQ(panel->coordinator().encoderCount(), 0u);
    EXPECT_FALSE(panel->stopEncodeButton()->isVisible());
    // The encodes in progress were cancelled (unless one was closing its file
    // as the button came), nothing else started, and every track not encoded
    // keeps its WAV.
    QDir again(dir.file("again"));
    EXPECT_EQ(again.entryList({"*.part"}, QDir::Files), QStringList());
    for (int track = 1; track <= 4; ++track) {
        SCOPED_TRACE(track);
        const QString base = QString("Track File Prefix") + QString::number(track);
        const bool wasEncoded = encodedBefore.contains(base + ".mp3");
        const bool wasInProgress =
            inProgress.split(QRegularExpression("[^0-9]+"), Qt::SkipEmptyParts)
                .contains(QString::number(track));
        const bool encoded = again.exists(base + ".mp3");
        if (wasEncoded) {
            EXPECT_TRUE(encoded);
        } else if (!wasInProgress) {
            EXPECT_FALSE(encoded) << "started after Stop Encode (row said "
                                  << inProgress.toStdString() << ")";
        }
        EXPECT_NE(encoded, again.exists(base + ".wav")) << "an MP3 or its WAV, never both or none";
    }
}

TEST_F(PipelineWindowTest, NoDiscLeavesTheButtonAndTheNextPressTriesAgain) {
    AddCDDevice(dir.file("missing.cue").toLocal8Bit().constData());
    open();
    pressStart();
    // Said in the row and the status bar; Start is Start again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->coordinator().isIdle(); }, kLongWaitMs));
    EXPECT_EQ(panel->startButton()->text(), "Start &It!");
    EXPECT_EQ(panel->ripProgress()->value(), 0);
    EXPECT_EQ(panel->wholeRipStatus(), "`missing.cue` does not exist");
    EXPECT_EQ(shell.mainWindow()->statusText(), "`missing.cue` does not exist");
    EXPECT_TRUE(shell.requests().empty());
    pressStart();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->coordinator().isIdle(); }, kLongWaitMs));
    EXPECT_TRUE(shell.requests().empty());
}

// Images that once ended the program from the thread that opens the disc (a
// number too long for 64 bits in a .toc, an NRG chunk table libcdio would
// read past) are told in the row and the status bar like any image that
// cannot be read, and nothing is made.
TEST_F(PipelineWindowTest, AnImageThatCannotBeReadIsToldAndTheWindowGoesOn) {
    writeTextFile(dir.file("tiny.bin"), QString(2352, QChar('x')));
    writeTextFile(dir.file("huge.toc"),
                  "CD_DA\nTRACK AUDIO\nFILE \"tiny.bin\" #99999999999999999999999 0\n");
    DiscImagePlan plan;
    plan.trackSeconds = {1};
    const std::string nrg = dir.file("cut.nrg").toStdString();
    ASSERT_TRUE(writeNrgImage(nrg, plan));
    {
        // The first chunk's size, just after the chunk table's offset that
        // the last 8 bytes give, made far larger than the table.
        QFile file(QString::fromStdString(nrg));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(file.size() - 8);
        const QByteArray offset = file.read(8);
        qint64 table = 0;
        for (const char byte : offset) {
            table = table << 8 | static_cast<unsigned char>(byte);
        }
        file.seek(table + 4);
        file.write(QByteArray("\x7f\xff\xff\xf0", 4));
    }
    const struct {
        const char* image;
        const char* told;
    } cases[] = {
        {"huge.toc", "huge.toc: line 3: `#99999999999999999999999` is too large a number"},
        {"cut.nrg", "`cut.nrg`: chunk `CUEX`"},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        ClearCDDevices();
        AddCDDevice(dir.file(c.image).toLocal8Bit().constData());
        pressStart();
        EXPECT_TRUE(waitIdle());
        EXPECT_EQ(panel->startButton()->text(), "Start &It!");
        EXPECT_TRUE(panel->wholeRipStatus().startsWith(c.told))
            << panel->wholeRipStatus().toStdString();
        EXPECT_TRUE(shell.mainWindow()->statusText().startsWith(c.told))
            << shell.mainWindow()->statusText().toStdString();
        EXPECT_TRUE(shell.requests().empty());
    }
    EXPECT_FALSE(exists("Track File Prefix1.wav"));
    EXPECT_FALSE(exists("Track File Prefix1.mp3"));
}

// A small file system stands for a disk that fills up; mounting one needs root.
class SmallDisk {
  public:
    explicit SmallDisk(const QString& path) : path_(path) {
        QDir().mkpath(path_);
        const QString mount = "mount -t tmpfs -o size=300k tmpfs '" + path_ + "' 2>/dev/null";
        mounted_ = std::system(mount.toLocal8Bit().constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            std::system(("umount '" + path_ + "'").toLocal8Bit().constData());
        }
    }
    bool mounted() const { return mounted_; }

  private:
    QString path_;
    bool mounted_ = false;
};

// A run into a full disk ends with the failure in the row and the reason in
// the status bar, not with "<done>" as if all went well.
TEST_F(PipelineWindowTest, AFullDiskShowsTheFailureInTheRowAndTheStatusBar) {
    const SmallDisk disk(dir.file("small"));
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    insertDisc({3.0, 1.0});
    shell.settings().BeginDir = dir.file("small").toStdString();
    open();
    pressStart();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(panel->wholeRipStatus(), "<done: track 1 failed>");
    EXPECT_EQ(panel->wholeEncodeStatus(), "<done>");
    EXPECT_EQ(window->statusText(), "track 1: rip failed: write error (No space left on device)");
    EXPECT_EQ(
        QDir(dir.file("small")).entryList(QDir::Files),
        QStringList({"Track File Prefix.log", "Track File Prefix.m3u8", "Track File Prefix2.mp3"}));
}

class AboutPanelTest : public PipelineWindowTest {
  protected:
    // Chooses "About..." from the window's context menu, as a user would.
    void chooseAbout() {
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            ASSERT_EQ(menu->actions().size(), 1);
            EXPECT_EQ(menu->actions().first()->text(), "About...");
            menu->actions().first()->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                window->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(window, &event);
        // The offscreen platform leaves no window active once a popup has
        // closed; a window manager gives the activation back.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }
    bool aboutShown() const {
        AboutPanel* about = window->aboutPanel();
        return about && about->isVisible() && !panel->isVisible() &&
               QApplication::focusWidget() == about->control(IDOK);
    }
    bool mainShown() const {
        return panel->isVisible() && !window->aboutPanel()->isVisible() &&
               panel->isAncestorOf(QApplication::focusWidget());
    }
};

TEST_F(AboutPanelTest, ShowsTitleAndBuildAndIsCreatedOnce) {
    open();
    chooseAbout();
    ASSERT_TRUE(QTest::qWaitFor([&] { return aboutShown(); }, 5000));
    AboutPanel* first = window->aboutPanel();
    EXPECT_EQ(first->controlAs<QLabel>(IDC_VERSION)->text(), "Tonvale Alpha 0.2.1");
    EXPECT_EQ(first->controlAs<QLabel>(IDC_BUILD)->text(), "(build 20031206-001)");
    EXPECT_EQ(first->geometry(), panel->geometry());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(mainShown());
    chooseAbout();
    EXPECT_TRUE(QTest::qWaitFor([&] { return aboutShown(); }, 5000));
    EXPECT_EQ(window->aboutPanel(), first);
}

TEST_F(AboutPanelTest, CloseEnterAndEscapeEachBringBackTheMainPanel) {
    open();
    const std::vector<std::function<void()>> ways{
        [&] { QTest::mouseClick(window->aboutPanel()->control(IDOK), Qt::LeftButton); },
        [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); },
        [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); },
    };
    for (size_t i = 0; i < ways.size(); ++i) {
        window->systemCommand(IDM_ABOUT);
        ASSERT_TRUE(aboutShown()) << i;
        ways[i]();
        EXPECT_TRUE(mainShown()) << i;
    }
}

}  // namespace

// What the window tells of a run, read back from the widgets as drawn: under
// a real X server these run at scales 1 and 2, where what fits is measured
// with the font's own metrics.
class WindowStoryTest : public PipelineWindowTest {
  protected:
    static bool fitsItsLabel(const QLabel* label) {
        return label->fontMetrics().horizontalAdvance(label->text()) <=
               label->contentsRect().width();
    }
    // The shown text fits, and the whole text is there to read: as shown, or
    // in the tooltip.
    static void expectFits(const QLabel* label, const QString& whole) {
        EXPECT_TRUE(fitsItsLabel(label)) << label->text().toStdString();
        EXPECT_EQ(label->text() == whole ? whole : label->toolTip(), whole);
    }
    // Opens the menu the way `open` does and returns the texts of its
    // entries, closing it again.
    QStringList menuTexts(const std::function<void()>& open) {
        QStringList texts;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu != nullptr) {
                for (QAction* action : menu->actions()) {
                    texts << action->text();
                }
                menu->close();
            }
        });
        open();
        // The offscreen platform leaves no window active once a popup has
        // closed; a window manager gives the activation back.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return texts;
    }
    // The run has ended and the window has told it: the coordination may be
    // idle a moment before the window has handled the last message.
    bool waitRunTold() {
        return QTest::qWaitFor(
            [&] { return panel->coordinator().isIdle() && panel->runReport().ended(); },
            kLongWaitMs);
    }
    QStringList opened;  // what the window asked the desktop to open
};

TEST_F(WindowStoryTest, EveryFailedTrackAndItsReasonStayReadableUntilTheNextStart) {
    const SmallDisk disk(dir.file("small"));
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    insertDisc({3.0, 3.0, 1.0});
    shell.settings().BeginDir = dir.file("small").toStdString();
    open();
    pressStart();
    ASSERT_TRUE(waitRunTold());

    expectFits(panel->ripStatus(), "<done: tracks 1, 2 failed>");
    expectFits(panel->encodeStatus(), "<done>");
    RunReportDialog* report = panel->reportDialog();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowActive(report));
    const QString told = report->text();
    for (const char* line : {"2 of 3 tracks failed", "track 1: rip failed: write error (No space",
                             "track 2: rip failed: write error (No space"}) {
        EXPECT_TRUE(told.contains(line)) << line << " in\n" << told.toStdString();
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return QApplication::focusWidget() == report->closeButton(); }, kLongWaitMs));

    // Closed, and the focus walked on: the report comes back from the menu.
    QTest::keyClick(report, Qt::Key_Escape);
    EXPECT_FALSE(report->isVisible());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(menuTexts([&] {
                    window->showWindowMenu(window->mapToGlobal(QPoint(5, 5)));
                }).contains("Run &Report..."));
    window->reportAction()->trigger();
    EXPECT_TRUE(report->isVisible());
    EXPECT_EQ(report->text(), told);

    // The next Start begins a new story.
    shell.settings().BeginDir = dir.file("next").toStdString();
    pressStart();
    EXPECT_FALSE(report->isVisible());
    EXPECT_FALSE(window->reportAction()->isEnabled());
    ASSERT_TRUE(waitRunTold());
}

TEST_F(WindowStoryTest, TwoEncodersRowsFitTheirLabels) {
    insertDisc({40.0, 40.0, 40.0});
    shell.settings().EncodeJobs = 2;
    open();
    pressStart();
    // Whichever two tracks are seen together (on a busy machine the first may
    // be done before the second is ripped).
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->wholeEncodeStatus().startsWith("tracks "); },
                                kLongWaitMs));
    const QString both = panel->wholeEncodeStatus();
    expectFits(panel->encodeStatus(), both);
    const QStringList numbers = both.mid(7).split(", ");
    ASSERT_EQ(numbers.size(), 2) << both.toStdString();
    for (const QString& number : numbers) {
        EXPECT_TRUE(panel->encodeStatus()->text().contains(number)) << "both numbers stay";
    }
    ASSERT_TRUE(waitRunTold());
}

// A folder that is not there is made; one that cannot be is refused at Start
// with the reason, and nothing starts.
TEST_F(WindowStoryTest, AMissingOutputFolderIsMadeAndOneThatCannotBeIsRefused) {
    insertDisc({1.0});
    writeTextFile(dir.file("plain"), "a file, not a folder");
    shell.settings().BeginDir = dir.file("plain/sub").toStdString();
    open();
    pressStart();
    EXPECT_TRUE(shell.requests().empty());
    EXPECT_EQ(panel->startButton()->text(), "Start &It!");
    EXPECT_TRUE(window->statusText().startsWith("cannot use " + dir.file("plain/sub")))
        << window->statusText().toStdString();

    shell.settings().BeginDir = dir.file("new/deeper").toStdString();
    pressStart();
    EXPECT_EQ(window->statusText(), "Select to stop ripping and MP3 encoding")
        << "the last refusal is gone, and the Start button's hint says what it does now";
    ASSERT_TRUE(waitRunTold());
    EXPECT_TRUE(exists("new/deeper/Track File Prefix1.mp3"));
    EXPECT_FALSE(exists("Track File Prefix1.mp3"));
}

// A folder longer than the field holds would be cut to a parent the user
// never chose: it is refused, and stays in the settings file as written.
TEST_F(WindowStoryTest, AFolderLongerThanItsFieldIsRefusedAndKept) {
    insertDisc({1.0});
    QString folder = dir.path();
    while (folder.size() < 263) {
        folder += "/" + QString(std::min<qsizetype>(40, 262 - folder.size()), 'd');
    }
    folder.truncate(263);
    writeTextFile(dir.file("Tonvale.ini"), "[Settings]\nBeginDir=" + folder + "\n");
    shell.settings().load();
    shell.settings().FullTrack = true;
    ASSERT_EQ(shell.settings().BeginDir.size(), 263u);
    open();
    pressStart();
    EXPECT_TRUE(shell.requests().empty());
    EXPECT_TRUE(
        window->statusText().startsWith("the output directory is longer than 259 characters"))
        << window->statusText().toStdString();
    EXPECT_TRUE(fitsItsLabel(window->statusBar()->findChild<QLabel*>()));
    EXPECT_EQ(QDir(dir.path()).entryList({"*.mp3", "*.wav", "*.log"}, QDir::Files), QStringList());
    ASSERT_TRUE(shell.settings().save());
    EXPECT_TRUE(contentLines(dir.file("Tonvale.ini")).contains("BeginDir = " + folder));
}

// The window holds the output folder as the batch mode does: a folder that
// another run writes into is refused, and its own run keeps others out.
TEST_F(WindowStoryTest, AFolderInUseByAnotherRunIsRefused) {
    insertDisc({20.0, 20.0});
    open();
    {
        OutputFolderLock batch;
        ASSERT_TRUE(batch.acquire(shell.settings().BeginDir));
        pressStart();
        EXPECT_TRUE(shell.requests().empty());
        EXPECT_EQ(window->statusText().toStdString(),
                  "another run is writing into " + shell.settings().BeginDir);
    }
    pressStart();
    ASSERT_FALSE(panel->coordinator().isIdle());
    OutputFolderLock batch;
    EXPECT_FALSE(batch.acquire(shell.settings().BeginDir)) << "the window's run holds it";
    ASSERT_TRUE(waitRunTold());
    EXPECT_TRUE(batch.acquire(shell.settings().BeginDir)) << "and lets it go at its end";
}

TEST_F(WindowStoryTest, TheWindowsMenuComesFromTheKeyboardWhereverTheFocusIs) {
    open();
    QWidget* prefix = panel->field(IDC_PREFIX);
    ASSERT_EQ(QApplication::focusWidget(), prefix);
    for (const auto key : {Qt::Key_Menu, Qt::Key_F10}) {
        SCOPED_TRACE(key == Qt::Key_Menu ? "Menu" : "Shift+F10");
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier;
        // The Menu key reaches a control as the window system's context menu
        // request; Shift+F10 as a key.
        const auto press = [&](QWidget* at) {
            if (key == Qt::Key_Menu) {
                QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                        at->mapToGlobal(QPoint(2, 2)));
                QApplication::sendEvent(at, &event);
            } else {
                QTest::keyClick(at, key, modifiers);
            }
        };
        EXPECT_TRUE(menuTexts([&] { press(prefix); }).contains("About..."));
        EXPECT_TRUE(menuTexts([&] { press(panel->startButton()); }).contains("About..."));
    }
}

// With RunStatus on, the status bar tells where the run writes and the time
// left, and at the end how it went; the folder and the log are in the menu.
TEST_F(WindowStoryTest, TheRunLineTellsTheFolderTheTimeLeftAndHowItWent) {
    insertDisc({30.0, 30.0, 30.0, 30.0, 30.0, 30.0});
    shell.settings().RunStatus = true;
    open();
    panel->setOpener([&](const QUrl& url) {
        opened << url.toLocalFile();
        return true;
    });
    pressStart();
    const QString writing = "Writing into " + QString::fromStdString(shell.settings().BeginDir);
    EXPECT_TRUE(window->runLine().startsWith(writing)) << window->runLine().toStdString();
    QString withTimeLeft;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (window->runLine().contains(" left")) {
                withTimeLeft = window->runLine();
            }
            return panel->coordinator().isIdle() && panel->runReport().ended();
        },
        kLongWaitMs));
    EXPECT_TRUE(
        QRegularExpression("^" + QRegularExpression::escape(writing) + "; about \\d+:\\d\\d left$")
            .match(withTimeLeft)
            .hasMatch())
        << withTimeLeft.toStdString();
    EXPECT_EQ(window->runLine(), "6 tracks ripped and encoded; log: Track File Prefix.log");
    EXPECT_FALSE(window->reportAction()->isEnabled()) << "nothing went wrong";

    // A focus hint passes over the run line and leaves it in place.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window->runLine(), "6 tracks ripped and encoded; log: Track File Prefix.log");
    // The focus leaving the window puts no "Ready" over it (a hint would stay
    // 4 seconds).
    {
        QWidget other;
        other.show();
        other.activateWindow();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return QApplication::activeWindow() == &other &&
                       window->shownStatus() == window->runLine();
            },
            3000))
            << window->shownStatus().toStdString();
    }
    window->activateWindow();
    window->openFolderAction()->trigger();
    window->openLogAction()->trigger();
    EXPECT_EQ(opened, QStringList({dir.path(), dir.file("Track File Prefix.log")}));
}
