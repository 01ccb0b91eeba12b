/*
 * Tests the shared Panel base through RecordingPanel, which overrides the dispatch hooks to count
 * or record each call. A test can then check what the base handed on after keys, clicks, focus
 * changes and posted messages. The fixture creates the panel from a template inside a host widget
 * that then owns it. It shows the host and waits until the host is active before any input is
 * sent.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "app/panel.h"
#include "app/resources/panel_templates.h"

using namespace templates;

namespace {

constexpr int kWaitMs = 3000;

// A panel that records what the shared dispatch hands it.
class RecordingPanel : public ::Panel {
  public:
    // Returned from onOk; false keeps the panel open.
    bool okAnswer = true;
    int oks = 0;
    int closes = 0;
    // Read inside onClose, so it tells whether the base hid the panel before calling onClose.
    bool hiddenWhenClosed = false;
    // One (control id, notify code) entry per onCommand call, in arrival order.
    std::vector<std::tuple<int, ::Panel::Notify>> commands;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> messages;

  protected:
    bool onOk() override {
        ++oks;
        return okAnswer;
    }
    void onClose() override {
        ++closes;
        hiddenWhenClosed = isHidden();
    }
    void onCommand(int id, Notify code, QWidget*) override { commands.emplace_back(id, code); }
    void onMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override {
        messages.emplace_back(message, wParam, lParam);
    }
};

class PanelTest : public testing::Test {
  protected:
    void create(int templateId) {
        ASSERT_TRUE(panel.create(&host, templateId, IDI_APP));
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }
    QWidget host;
    RecordingPanel& panel = *new RecordingPanel;  // owned by `host` once created
};

TEST_F(PanelTest, UnknownTemplateCreatesNothing) {
    // 999 names no template, so create fails and no control exists.
    EXPECT_FALSE(panel.create(&host, 999, 0));
    EXPECT_EQ(panel.control(IDC_PREFIX), nullptr);
    // A failed create leaves the panel without an owner, so the test deletes it.
    delete &panel;
}

TEST_F(PanelTest, ControlsCarryTheTemplatesIdsTextsAndStyles) {
    create(IDD_MAIN);
    EXPECT_EQ(panel.controlAs<QPushButton>(IDC_START)->text(), "Start &It!");
    EXPECT_TRUE(panel.controlAs<QPushButton>(IDC_START)->isDefault());
    EXPECT_EQ(panel.controlAs<QCheckBox>(IDC_FULLTRACK)->text(), "Full &track");
    EXPECT_EQ(panel.controlAs<QLabel>(IDC_RIP_STATUS)->text(), "<none>");
    EXPECT_TRUE(panel.control(IDC_STOP_ENCODE)->isHidden());
    EXPECT_FALSE(panel.windowIcon().isNull());
    // Controls placed at the same dialog-unit column line up.
    EXPECT_EQ(panel.control(IDC_PREFIX)->x(), panel.control(IDC_SAMPLE)->x());
    EXPECT_EQ(panel.control(IDC_DIRECTORY)->geometry().right(),
              panel.control(IDC_MAXRATE)->geometry().right());
    EXPECT_TRUE(panel.rect().contains(panel.control(IDC_PROGRESS_FRAME)->geometry()));
}

TEST_F(PanelTest, AccessKeyOfALabelFocusesTheControlAfterIt) {
    create(IDD_MAIN);
    // Alt+B is a label's access key; it moves focus to the control after that label, the bitrate
    // field.
    QTest::keyClick(&host, Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), panel.control(IDC_BITRATE));
}

TEST_F(PanelTest, EscapeAndCloseRequestHideThePanelThenCallOnClose) {
    create(IDD_MAIN);
    panel.control(IDC_PREFIX)->setFocus();
    // Escape hides the panel and calls onClose, never onOk.
    QTest::keyClick(panel.control(IDC_PREFIX), Qt::Key_Escape);
    EXPECT_EQ(panel.closes, 1);
    EXPECT_TRUE(panel.hiddenWhenClosed);
    EXPECT_EQ(panel.oks, 0);

    panel.show();
    // A close request takes the same path, so closes goes from 1 to 2.
    panel.close();
    EXPECT_EQ(panel.closes, 2);
    EXPECT_TRUE(panel.hiddenWhenClosed);
}

TEST_F(PanelTest, OkEndsThePanelOnlyWhenOnOkAgrees) {
    create(IDD_ABOUT);
    auto* close = panel.controlAs<QPushButton>(IDOK);
    ASSERT_NE(close, nullptr);

    panel.okAnswer = false;
    // onOk is called, but its false answer keeps the panel shown and skips onClose.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(panel.oks, 1);
    EXPECT_EQ(panel.closes, 0);
    EXPECT_TRUE(panel.isVisible());

    panel.okAnswer = true;
    close->setFocus();
    QTest::keyClick(close, Qt::Key_Return);  // Enter presses the focused button
    EXPECT_EQ(panel.oks, 2);
    EXPECT_EQ(panel.closes, 1);
    EXPECT_TRUE(panel.hiddenWhenClosed);
    // The OK button reaches onOk only, never onCommand.
    EXPECT_TRUE(panel.commands.empty());
}

TEST_F(PanelTest, ClicksAndFocusChangesReachOnCommandWithTheControlId) {
    create(IDD_MAIN);
    panel.control(IDC_PREFIX)->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.control(IDC_PREFIX)->hasFocus(); }, kWaitMs));
    // Drops the entries recorded while the initial focus was being set.
    panel.commands.clear();

    QTest::keyClick(panel.control(IDC_PREFIX), Qt::Key_Tab);
    QTest::keyClick(panel.control(IDC_SAMPLE), Qt::Key_Tab);
    QTest::mouseClick(panel.controlAs<QCheckBox>(IDC_FULLTRACK), Qt::LeftButton);
    using N = ::Panel::Notify;
    // The old control's KillFocus comes before the new one's SetFocus, and a click's SetFocus
    // comes before its Clicked.
    const std::vector<std::tuple<int, N>> expected = {
        {IDC_PREFIX, N::KillFocus},   {IDC_SAMPLE, N::SetFocus},   {IDC_SAMPLE, N::KillFocus},
        {IDC_FULLTRACK, N::SetFocus}, {IDC_FULLTRACK, N::Clicked},
    };
    EXPECT_EQ(panel.commands, expected);
}

TEST_F(PanelTest, MessagesPostedFromOtherThreadsArriveInOrder) {
    create(IDD_MAIN);
    constexpr uint32_t kCount = 500;
    // Posts 500 messages from another thread. Each carries i and 0xFFFFFFFF - i, so both the order
    // and each parameter can be checked.
    std::thread worker([&] {
        for (uint32_t i = 0; i < kCount; ++i) {
            panel.post(1028, i, 0xFFFFFFFF - i);
        }
    });
    // Joined before waiting, so every message is already queued when the wait starts.
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.messages.size() == kCount; }, kWaitMs));
    for (uint32_t i = 0; i < panel.messages.size(); ++i) {
        EXPECT_EQ(panel.messages[i], std::make_tuple(1028u, i, 0xFFFFFFFF - i));
    }
}

// Messages queued for a panel that is then destroyed are dropped, while those
// of a panel that lives on, queued in between, all arrive (under the
// sanitizers a delivery to the deleted panel is a use after free).
TEST(PanelLifetime, MessagesStillQueuedForADestroyedPanelAreDropped) {
    QWidget host;
    auto* panel = new RecordingPanel;
    RecordingPanel alive;
    ASSERT_TRUE(panel->create(&host, IDD_MAIN, 0));
    ASSERT_TRUE(alive.create(&host, IDD_MAIN, 0));
    for (uint32_t i = 0; i < 100; ++i) {
        panel->post(1029, i, 100);
        alive.post(1029, i, 100);
    }
    // Deleted while its 100 messages are still queued; the wait then runs the queue, in which only
    // alive's messages must arrive.
    delete panel;
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.messages.size() == 100; }, kWaitMs));
}

}  // namespace
