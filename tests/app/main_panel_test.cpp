/*
 * Drives the main panel through its real window with Qt Test. Each test builds the shell's window
 * through the fixture's open(), sometimes from a settings file written first, then types, tabs,
 * clicks and pastes as a user would. It reads the results back from the widgets and from the
 * shell's settings record. open() must run before edit() or any panel access, because window and
 * panel stay null until it does, and TearDown destroys the window so each test starts from a fresh
 * one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <tuple>

#include "app/app_shell.h"
#include "app/field_edit.h"
#include "app/main_panel.h"
#include "app/main_window.h"
#include "app/resources/panel_templates.h"
#include "app/resources/string_table.h"
#include "app_test_support.h"

using namespace templates;

namespace {

// Upper bound in milliseconds for each qWaitFor poll; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 3000;

class MainPanelTest : public testing::Test {
  protected:
    // An empty iniContents writes no file, so load finds whatever the work folder already holds.
    // adjust runs after load and after Lookup is cleared, so it can set values that loading the
    // file would not keep.
    void open(const QString& iniContents = {},
              const std::function<void(Settings&)>& adjust = nullptr) {
        if (!iniContents.isEmpty()) {
            writeTextFile(dir.file("Tonvale.ini"), iniContents);
        }
        shell.settings().load();
        shell.settings().Lookup = false;  // a test asks the network nothing
        if (adjust) {
            // Runs after load, so whatever adjust sets wins over the file.
            adjust(shell.settings());
        }
        ASSERT_TRUE(shell.createMainWindow());
        window = shell.mainWindow();
        panel = shell.mainPanel();
        // Keyboard input and the focus checks in the tests reach the window only once it is
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override { shell.destroyMainWindow(); }

    // Gives 0 when nothing has focus or when the focused widget carries no "controlId" property,
    // since toInt of an invalid QVariant is 0.
    static int focusedId() {
        QWidget* focused = QApplication::focusWidget();
        return focused ? focused->property("controlId").toInt() : 0;
    }
    FieldEdit* edit(int id) const { return panel->field(id); }
    // Clears the field by selecting all and pressing Delete, then sends keys one by one, so the
    // field's filter and length limit act on each key. With empty keys it only clears the field.
    void retype(int id, const QString& keys) {
        edit(id)->setFocus();
        edit(id)->selectAll();
        QTest::keyClick(edit(id), Qt::Key_Delete);
        QTest::keyClicks(edit(id), keys);
    }

    // Declared before shell, so it is built first and destroyed last, after the shell is gone.
    ScopedWorkDir dir;
    AppShell shell;
    MainWindow* window = nullptr;
    MainPanel* panel = nullptr;
};

TEST_F(MainPanelTest, OpensWithTheFieldsFromTheFileAndFocusOnTheSelectedPrefix) {
    open("[Settings]\nPrefix=Live set\nSample=12\nFullTrack=1\nKeepWAV=1\n");
    EXPECT_EQ(edit(IDC_PREFIX)->text(), "Live set");
    EXPECT_EQ(edit(IDC_SAMPLE)->text(), "12");
    // Fade is not in the file, so the field shows the value load leaves in its place.
    EXPECT_EQ(edit(IDC_FADE)->text(), "5");
    EXPECT_TRUE(panel->controlAs<QCheckBox>(IDC_FULLTRACK)->isChecked());
    EXPECT_FALSE(panel->controlAs<QCheckBox>(IDC_VARIABLE_RATE)->isChecked());
    EXPECT_TRUE(panel->controlAs<QCheckBox>(IDC_KEEPWAV)->isChecked());

    // Focus arrives through the event loop after activation, so it is polled rather than read at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([] { return focusedId() == IDC_PREFIX; }, kWaitMs));
    // The whole prefix is selected, so the first key typed replaces it.
    EXPECT_EQ(edit(IDC_PREFIX)->selectedText(), "Live set");
    EXPECT_EQ(panel->ripStatus()->text(), "<none>");
    EXPECT_EQ(panel->encodeStatus()->text(), "<none>");
    EXPECT_FALSE(panel->stopEncodeButton()->isVisible());
}

TEST_F(MainPanelTest, TabWalksTheControlsInTemplateOrder) {
    open();
    // One full cycle of Tab stops from the prefix field; the last Tab wraps back to the prefix.
    const int expected[] = {IDC_SAMPLE,        IDC_FULLTRACK, IDC_DIRECTORY, IDC_FADE,  IDC_BITRATE,
                            IDC_VARIABLE_RATE, IDC_MAXRATE,   IDC_KEEPWAV,   IDC_START, IDC_PREFIX};
    for (int id : expected) {
        // Each Tab goes to whatever holds focus now, as a user's key would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusedId(), id);
    }
}

TEST_F(MainPanelTest, StatusBarShowsTheFocusedControlsHintAndReadyWhenFocusLeaves) {
    open();
    // Before any Tab the focus is on the prefix, so its hint is already shown.
    EXPECT_EQ(window->statusText(), "Type in the prefix to use for each CD track file name");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window->statusText(), "Type in the number of seconds to rip from each track");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window->statusText(), "Select if entire length of each track is to be ripped");

    QWidget other;  // another window takes the focus away from the panel
    other.show();
    other.activateWindow();
    // Activation is asynchronous, so "Ready" is polled for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->statusText() == "Ready"; }, kWaitMs));
}

// One typing case: the control, the keys retype sends, and the text the field must then hold.
struct TypingCase {
    int id;
    const char* typed;
    const char* expected;
};

// Keeps test names short in the test list.
void PrintTo(const TypingCase& c, std::ostream* out) {
    *out << "control " << c.id << " typed \"" << c.typed << "\"";
}

class MainPanelTyping : public MainPanelTest, public testing::WithParamInterface<TypingCase> {};

TEST_P(MainPanelTyping, FieldKeepsWhatItAccepts) {
    open();
    retype(GetParam().id, GetParam().typed);
    EXPECT_EQ(edit(GetParam().id)->text(), GetParam().expected);
}

// Sample, Fade and Bitrate drop every non-digit, so Fade loses the minus sign and Bitrate the
// spaces. MaxRate takes letters. Sample and MaxRate stop at nine characters, so twelve typed keep
// the first nine. Prefix stops at 64, so the 70 typed keep the first 64.
INSTANTIATE_TEST_SUITE_P(
    Fields, MainPanelTyping,
    testing::Values(TypingCase{IDC_SAMPLE, "a1b2", "12"}, TypingCase{IDC_FADE, "x-9", "9"},
                    TypingCase{IDC_BITRATE, "1 2 8", "128"},
                    TypingCase{IDC_MAXRATE, "a1b2", "a1b2"},
                    TypingCase{IDC_SAMPLE, "123456789012", "123456789"},
                    TypingCase{IDC_MAXRATE, "abcdefghijkl", "abcdefghi"},
                    TypingCase{IDC_PREFIX,
                               "0123456789012345678901234567890123456789012345678901234567890123"
                               "456789",
                               "0123456789012345678901234567890123456789012345678901234567890123"}),
    [](const testing::TestParamInfo<TypingCase>& info) {
        // The same control id appears in several cases, so the case index keeps each name unique.
        return "Control" + std::to_string(info.param.id) + "Case" + std::to_string(info.index);
    });

// The status bar speaks in the panel's font, and every hint fits in it.
TEST_F(MainPanelTest, EveryHintFitsTheStatusBar) {
    open();
    // The first QLabel child of the status bar is taken as the one showing the status text.
    QLabel* label = window->statusBar()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->font(), panel->font());
    // Ids in this range that have no string are skipped.
    for (int id = strings::IDS_HINT_PREFIX; id <= strings::IDS_HINT_DIRECTORY; ++id) {
        const char* hint = strings::find(id);
        if (hint == nullptr) {
            continue;
        }
        // The text is measured with the label's own font metrics against its contents width, so a
        // hint that would be cut fails with its text in the message.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(QString::fromUtf8(hint)),
                  label->contentsRect().width())
            << hint;
    }
}

// What a user pastes keeps to the field's rules: one line, and digits only
// where only digits are taken.
TEST_F(MainPanelTest, PastedTextKeepsToTheFieldsRules) {
    open();
    // A pasted line break is dropped and the lines are joined. Sample refuses a paste holding any
    // non-digit as a whole: "1a2" leaves the field empty, not "12", unlike typing, which keeps the
    // digits.
    struct Case {
        int id;
        const char* clipboard;
        const char* expected;
    } cases[] = {
        {IDC_PREFIX, "My Disc\n", "My Disc"},
        {IDC_PREFIX, "Side A\r\nSide B\n[Other]\nKey=1", "Side ASide B[Other]Key=1"},
        {IDC_SAMPLE, "12\n", "12"},
        {IDC_SAMPLE, "1a2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipboard);
        // Clears the field so each paste starts from empty.
        retype(c.id, "");
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        QTest::keyClick(edit(c.id), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit(c.id)->text(), c.expected);
    }
}

// Paste chosen from a field's own menu keeps to the same rules: the menu runs
// to its end inside the field's guard.
TEST_F(MainPanelTest, PasteFromTheFieldsMenuKeepsToTheFieldsRules) {
    open();
    for (const auto& [id, clipboard, expected] :
         {std::tuple{IDC_SAMPLE, "1a2", ""}, std::tuple{IDC_SAMPLE, "42", "42"},
          std::tuple{IDC_PREFIX, "two\nlines", "twolines"}}) {
        SCOPED_TRACE(clipboard);
        retype(id, "");
        QGuiApplication::clipboard()->setText(QString::fromUtf8(clipboard));
        // The context menu runs its own event loop inside sendEvent, so this zero-delay timer
        // fires while the menu is open. It triggers the entry whose text starts with "&Paste" and
        // closes the menu, which lets sendEvent return. A failed ASSERT_NE here returns only from
        // the lambda.
        QTimer::singleShot(0, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            const QList<QAction*> actions = menu->actions();
            const auto paste = std::find_if(actions.begin(), actions.end(), [](QAction* a) {
                return a->text().startsWith("&Paste");
            });
            EXPECT_NE(paste, actions.end());
            if (paste != actions.end()) {
                (*paste)->trigger();
            }
            menu->close();
        });
        // A keyboard-reason event at a point inside the field opens the field's own context menu.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                edit(id)->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(edit(id), &event);
        EXPECT_EQ(edit(id)->text(), expected);
        // Reactivated and waited for so that the next case's retype gets keyboard focus.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
}

// The middle button pastes the X11 selection: it must keep to the same rules.
// Only a platform with a selection has one (run under Xvfb by app.field_selection).
TEST_F(MainPanelTest, MiddleClickPasteKeepsToTheFieldsRules) {
    if (!QGuiApplication::clipboard()->supportsSelection()) {
        GTEST_SKIP() << "this platform has no selection to paste";
    }
    open();
    struct Case {
        int id;
        const char* selection;
        const char* expected;
    } cases[] = {
        {IDC_SAMPLE, "4x2", "7"},
        {IDC_SAMPLE, "123456789", "7"},
        {IDC_SAMPLE, "42", "742"},
        {IDC_PREFIX, "two\nlines", "7twolines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        retype(c.id, "7");
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.selection),
                                              QClipboard::Selection);
        // Setting the selection goes through the window system, so the test waits until reading it
        // back returns the text.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return QGuiApplication::clipboard()->text(QClipboard::Selection) ==
                       QString::fromUtf8(c.selection);
            },
            kWaitMs));
        // Two pixels from the right edge at mid-height, so the paste lands after the existing "7".
        const QPoint end(edit(c.id)->width() - 2, edit(c.id)->height() / 2);
        QTest::mouseClick(edit(c.id), Qt::MiddleButton, {}, end);
        EXPECT_EQ(edit(c.id)->text(), c.expected);
    }
}

TEST_F(MainPanelTest, LongPrefixIsShownWholeButCopiedBackCut) {
    // Loading cuts an overlong value from the file, so the record is given
    // the long text directly: the panel must still show it whole.
    const QString prefix70 = QString(60, 'q') + "0123456789";
    open({}, [&](Settings& settings) { settings.Prefix = prefix70.toStdString(); });

    EXPECT_EQ(edit(IDC_PREFIX)->text(), prefix70);
    // Moves the cursor to the end without selecting, so X would be added rather than replace the
    // text.
    edit(IDC_PREFIX)->end(false);
    QTest::keyClick(edit(IDC_PREFIX), Qt::Key_X);
    EXPECT_EQ(edit(IDC_PREFIX)->text(), prefix70);  // no typing past the limit
    QTest::keyClick(edit(IDC_PREFIX), Qt::Key_Backspace);
    EXPECT_EQ(edit(IDC_PREFIX)->text(), prefix70.left(69));  // deleting still works

    QTest::mouseClick(panel->startButton(), Qt::LeftButton);
    // Start copies the field into the settings cut to 64 characters: the 70-character prefix keeps
    // its first 64.
    EXPECT_EQ(shell.settings().Prefix, prefix70.left(64).toStdString());
}

TEST_F(MainPanelTest, FieldsReachTheSettingsOnlyWhenStartIsPressedAndEnterPressesStart) {
    open();
    retype(IDC_FADE, "7");
    QTest::keyClick(panel->controlAs<QCheckBox>(IDC_VARIABLE_RATE), Qt::Key_Space);
    // Still the values from before, because nothing is copied until Start.
    EXPECT_EQ(shell.settings().Fade, "5");
    EXPECT_FALSE(shell.settings().VariableRate);

    retype(IDC_SAMPLE, "");
    // Return in a field presses the default button, Start.
    QTest::keyClick(edit(IDC_SAMPLE), Qt::Key_Return);
    // The disc is opened off the window's thread; there is none here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->coordinator().isIdle(); }, kWaitMs));
    EXPECT_EQ(shell.settings().Fade, "7");
    EXPECT_EQ(shell.settings().Sample, "");  // copied as typed, even empty
    EXPECT_TRUE(shell.settings().VariableRate);

    panel->controlAs<QCheckBox>(IDC_KEEPWAV)->setFocus();
    // Space toggles the box, and the keypad Enter that follows presses Start, which copies the new
    // state.
    QTest::keyClick(panel->controlAs<QCheckBox>(IDC_KEEPWAV), Qt::Key_Space);
    QTest::keyClick(panel->controlAs<QCheckBox>(IDC_KEEPWAV), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(shell.settings().KeepWAV);
}

TEST_F(MainPanelTest, WindowIsThePanelPlusTheStatusBarFixedAndCentred) {
    open();
    EXPECT_EQ(window->windowTitle(), "Tonvale Alpha 0.2.1");
    // The expected size is the panel plus the status bar below it.
    const QSize expected(panel->width(), panel->height() + window->statusBar()->height());
    EXPECT_EQ(window->size(), expected);
    EXPECT_NE(window->size(), QSize(400, 200));
    // Equal minimum and maximum sizes fix the window's size.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window->statusBar()->isSizeGripEnabled());
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(0, 0));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred: for a 1920-wide screen and a 400-wide window, x is (1920 - 400) / 2 = 760.
    EXPECT_EQ(window->x(), (screen.width() - window->width()) / 2);
    EXPECT_EQ(window->y(), (screen.height() - window->height()) / 2);
}

TEST_F(MainPanelTest, MinimisingIsTrackedAndRestoringBringsBackTheTitle) {
    open();
    window->showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.isMinimised(); }, kWaitMs));
    // The title is changed while the window is minimised; restoring must bring back the plain
    // title.
    window->setWindowTitle("Tonvale Alpha 0.2.1 - ripping track 3");
    window->comeForward();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shell.isMinimised(); }, kWaitMs));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(window->windowTitle(), "Tonvale Alpha 0.2.1");
}

// Clicks Directory and lets `handle` answer the folder chooser it opens.
void answerChooser(MainPanel* panel, const std::function<void(QFileDialog*)>& handle) {
    bool answered = false;
    QTimer::singleShot(0, [&] {
        const bool opened = QTest::qWaitFor(
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }, kWaitMs);
        EXPECT_TRUE(opened);
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            handle(dialog);
            answered = true;
        } else if (QWidget* other = QApplication::activeModalWidget()) {
            other->close();
        }
    });
    QTest::mouseClick(panel->controlAs<QPushButton>(IDC_DIRECTORY), Qt::LeftButton);
    EXPECT_TRUE(answered);
}

TEST_F(MainPanelTest, DirectoryChooserOpensOnBeginDirAndACancelChangesNothing) {
    QDir(dir.path()).mkpath("first");
    QDir(dir.path()).mkpath("second");
    open();
    // Paths are compared in canonical form, so a symbolic link in the work folder's path does not
    // cause a mismatch.
    const QString first = QDir(dir.file("first")).canonicalPath();

    answerChooser(panel, [&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->directory().canonicalPath(), QDir(dir.path()).canonicalPath());
        dialog->setDirectory(first);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // An accepted folder becomes BeginDir.
    EXPECT_EQ(QDir(QString::fromStdString(shell.settings().BeginDir)).canonicalPath(), first);

    answerChooser(panel, [&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->directory().canonicalPath(), first);
        dialog->setDirectory(dir.file("second"));
        // A rejected chooser leaves BeginDir as it was, even after the chooser was moved to
        // another folder.
        dialog->reject();
    });
    EXPECT_EQ(QDir(QString::fromStdString(shell.settings().BeginDir)).canonicalPath(), first);

    // A folder longer than the field holds is not taken, and the user is told.
    QString deep = dir.path();
    // Adds 50-character parts until the path passes 270 characters, beyond the 259 the refusal
    // names.
    while (deep.size() <= 270) {
        deep += "/" + QString(50, 'd');
    }
    ASSERT_TRUE(QDir().mkpath(deep));
    answerChooser(panel, [&](QFileDialog* dialog) {
        dialog->setDirectory(deep);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(QDir(QString::fromStdString(shell.settings().BeginDir)).canonicalPath(), first);
    EXPECT_TRUE(window->statusText().startsWith("The folder is longer than 259 characters"))
        << window->statusText().toStdString();
}

}  // namespace
