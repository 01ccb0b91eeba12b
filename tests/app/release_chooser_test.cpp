// The window's release chooser: driven from the keyboard, answering the
// thread that asked, remembering the release taken for the disc, and never
// keeping the window from closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/coordination/rip_settings.h"
#include "app/main_panel.h"
#include "app/main_window.h"
#include "app/release_chooser.h"
#include "app_test_support.h"

using tonvale::lookup::Release;

namespace {

constexpr int kWaitMs = 5000;
const std::string kDiscId = "lwHl8fGzJyLXQR33ug60E8jhf4k-";

Release release(const std::string& id, const std::string& title, const std::string& country,
                int mediumPosition = 1, int mediumCount = 1) {
    Release r;
    r.id = id;
    r.title = title;
    r.artist = "The Band";
    r.date = "1999-03-01";
    r.country = country;
    r.format = "CD";
    r.barcode = "0123456789012";
    r.mediumPosition = mediumPosition;
    r.mediumCount = mediumCount;
    return r;
}

std::vector<Release> threeReleases() {
    return {release("11111111-1111-4111-8111-111111111111", "Songs", "GB"),
            release("22222222-2222-4222-8222-222222222222", "Songs", "US"),
            release("33333333-3333-4333-8333-333333333333", "Songs (Deluxe)", "XE", 2, 2)};
}

TEST(ReleaseChooser, ARowTellsWhatSetsTheReleasesApart) {
    struct Case {
        Release release;
        QString row;
    };
    Release bare;
    bare.id = "x";
    Release titleOnly = bare;
    titleOnly.title = "Only";
    Release noArtist = release("x", "Songs", "");
    noArtist.artist.clear();
    noArtist.barcode.clear();
    const Case cases[] = {
        {release("x", "Songs", "GB"),
         QString::fromUtf8("Songs \u2013 The Band  (1999-03-01, GB, CD, 0123456789012)")},
        {release("x", "Songs", "XE", 2, 3),
         QString::fromUtf8(
             "Songs \u2013 The Band  (1999-03-01, XE, CD, 0123456789012, disc 2 of 3)")},
        {noArtist, "Songs  (1999-03-01, CD)"},
        {titleOnly, "Only"},
        {bare, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(releaseRowText(c.release), c.row) << c.row.toStdString();
    }
}

// The list has the focus with the first release selected: Enter takes it,
// Up and Down move (never past the ends), Escape takes none. Once per
// question, with the question's ticket.
TEST(ReleaseChooser, TheKeyboardChooses) {
    struct Case {
        const char* what;
        std::vector<Qt::Key> keys;
        int chosen;
    };
    const Case cases[] = {
        {"Enter", {Qt::Key_Return}, 0},
        {"keypad Enter", {Qt::Key_Enter}, 0},
        {"Down, Enter", {Qt::Key_Down, Qt::Key_Return}, 1},
        {"past the end", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, 2},
        {"Up at the top", {Qt::Key_Up, Qt::Key_Return}, 0},
        {"Down, Up, Enter", {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}, 0},
        {"Escape", {Qt::Key_Escape}, -1},
        {"Down, Escape", {Qt::Key_Down, Qt::Key_Escape}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget owner;
        owner.show();
        auto* chooser = new ReleaseChooserDialog(&owner);
        QSignalSpy spy(chooser, &ReleaseChooserDialog::chosen);
        chooser->ask(7, kDiscId, threeReleases());
        ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
        EXPECT_EQ(chooser->list()->count(), 3);
        EXPECT_EQ(chooser->list()->currentRow(), 0);
        EXPECT_TRUE(chooser->list()->hasFocus());
        for (const Qt::Key key : c.keys) {
            QTest::keyClick(QApplication::focusWidget(), key);
        }
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toULongLong(), 7u);
        EXPECT_EQ(spy.at(0).at(1).toInt(), c.chosen);
        EXPECT_FALSE(chooser->isVisible());
        EXPECT_TRUE(owner.isVisible()) << "Escape closes the chooser only";
    }
}

// A double click takes its row; the chooser's buttons answer as the keys do;
// a question withdrawn goes unanswered; a new question replaces one shown.
TEST(ReleaseChooser, ClicksWithdrawalAndANewQuestion) {
    QWidget owner;
    owner.show();
    auto* chooser = new ReleaseChooserDialog(&owner);
    QSignalSpy spy(chooser, &ReleaseChooserDialog::chosen);

    chooser->ask(1, kDiscId, threeReleases());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    QListWidget* list = chooser->list();
    const QRect third = list->visualItemRect(list->item(2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, third.center());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst().at(1).toInt(), 2);

    chooser->ask(2, kDiscId, threeReleases());
    chooser->keepButton()->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst(), (QList<QVariant>{2ull, -1}));

    chooser->ask(3, kDiscId, threeReleases());
    QTest::keyClick(chooser->list(), Qt::Key_Down);
    chooser->takeButton()->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.takeFirst(), (QList<QVariant>{3ull, 1}));

    chooser->ask(4, kDiscId, threeReleases());
    chooser->withdraw(3);  // an old question: this one stays
    EXPECT_TRUE(chooser->isVisible());
    chooser->withdraw(4);
    EXPECT_FALSE(chooser->isVisible());
    EXPECT_EQ(spy.count(), 0);

    chooser->ask(5, kDiscId, threeReleases());
    chooser->ask(6, "other", {threeReleases()[1]});
    EXPECT_EQ(chooser->list()->count(), 1);
    QTest::keyClick(chooser->list(), Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1) << "the question replaced goes unanswered";
    EXPECT_EQ(spy.takeFirst(), (QList<QVariant>{6ull, 0}));
}

class WindowReleaseChoiceTest : public testing::Test {
  protected:
    void SetUp() override {
        shell.settings().load();
        ASSERT_TRUE(shell.createMainWindow());
        panel = shell.mainPanel();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.mainWindow()));
    }
    void TearDown() override { shell.destroyMainWindow(); }

    // The question the lookup asks through the window's settings, on a
    // thread of its own as the disc opener's.
    std::future<int> askOnAnotherThread(const tonvale::coordination::RipSettings& settings,
                                        std::atomic<bool>* stopped = nullptr) {
        const tonvale::lookup::ReleaseChooser choose = tonvale::coordination::releaseChooserOf(
            settings, [stopped] { return stopped != nullptr && stopped->load(); });
        return std::async(std::launch::async,
                          [choose] { return choose(kDiscId, threeReleases()); });
    }
    static bool answered(std::future<int>& answer) {
        return QTest::qWaitFor(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            kWaitMs);
    }
    bool chooserShown() {
        return QTest::qWaitFor(
            [&] {
                return panel->releaseChooser() != nullptr && panel->releaseChooser()->isVisible();
            },
            kWaitMs);
    }

    ScopedWorkDir dir;
    AppShell shell;
    MainPanel* panel = nullptr;
};

// The release taken is the lookup's answer and is remembered for the disc,
// in the file at once: the next rip of the disc takes it without asking.
// Escape takes none and remembers nothing.
TEST_F(WindowReleaseChoiceTest, TheChoiceAnswersTheLookupAndIsRemembered) {
    std::future<int> none = askOnAnotherThread(panel->takeRipSettings());
    ASSERT_TRUE(chooserShown());
    QTest::keyClick(panel->releaseChooser()->list(), Qt::Key_Escape);
    ASSERT_TRUE(answered(none));
    EXPECT_EQ(none.get(), -1);
    EXPECT_TRUE(shell.settings().Releases.empty());
    EXPECT_TRUE(shell.mainWindow()->isVisible());

    std::future<int> second = askOnAnotherThread(panel->takeRipSettings());
    ASSERT_TRUE(chooserShown());
    QTest::keyClick(panel->releaseChooser()->list(), Qt::Key_Down);
    QTest::keyClick(panel->releaseChooser()->list(), Qt::Key_Return);
    ASSERT_TRUE(answered(second));
    EXPECT_EQ(second.get(), 1);
    EXPECT_TRUE(
        contentLines(dir.file("Tonvale.ini"))
            .contains(QString::fromStdString(kDiscId) + " = 22222222-2222-4222-8222-222222222222"));

    std::future<int> again = askOnAnotherThread(panel->takeRipSettings());
    ASSERT_TRUE(answered(again));
    EXPECT_EQ(again.get(), 1);
    EXPECT_FALSE(panel->releaseChooser()->isVisible()) << "a remembered release is not asked";
}

// Stop takes the question off the screen unanswered; closing the window
// while the chooser is up ends the wait, so the thread that asked can be
// joined.
TEST_F(WindowReleaseChoiceTest, StopOrClosingTheWindowEndsTheQuestion) {
    std::atomic<bool> stopped{false};
    std::future<int> stoppedAnswer = askOnAnotherThread(panel->takeRipSettings(), &stopped);
    ASSERT_TRUE(chooserShown());
    stopped = true;
    ASSERT_TRUE(answered(stoppedAnswer));
    EXPECT_EQ(stoppedAnswer.get(), -1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->releaseChooser()->isVisible(); }, kWaitMs));

    std::future<int> closed = askOnAnotherThread(panel->takeRipSettings());
    ASSERT_TRUE(chooserShown());
    shell.destroyMainWindow();
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(closed.get(), -1);
    EXPECT_TRUE(shell.settings().Releases.empty());
}

}  // namespace
