// The program's one window: fixed size, no maximise, a status bar without a
// size grip, and the main panel filling the area above it.
#pragma once

#include <QMainWindow>

class AboutPanel;
class AppShell;
class MainPanel;
class QAction;
class QLabel;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // Builds the status bar and the main panel; the panel sizes and centres
    // the window around itself.
    explicit MainWindow(AppShell& shell);
    ~MainWindow() override;

    MainPanel* mainPanel() const { return mainPanel_; }
    // Null until "About..." is first chosen; then the same panel every time.
    AboutPanel* aboutPanel() const { return aboutPanel_; }

    // A command of the window's own menu: "About..." (IDM_ABOUT) shows the
    // about panel in place of the main panel, creating it the first time.
    void systemCommand(int id);

    // The text of the status bar's first section: a control's hint or a
    // problem. Shown elided when it is too long, whole in the tooltip. While
    // a run line is set, hints pass as temporary messages and the run line
    // comes back after them, or at once when the focus leaves ("Ready").
    void setStatusText(const QString& text);
    // The whole text, as set.
    QString statusText() const;
    // The run's own line ("Writing into ...; about 1:05 left"); empty for
    // none, which leaves the status bar to the hints.
    void setRunLine(const QString& line);
    QString runLine() const { return runLine_; }
    // What the status bar shows now, as drawn.
    QString shownStatus() const;

    // The window's menu beyond "About...": the last run's report, its folder
    // and its log. Each is offered while it is enabled.
    QAction* reportAction() const { return reportAction_; }
    QAction* openFolderAction() const { return openFolderAction_; }
    QAction* openLogAction() const { return openLogAction_; }
    // The window's menu, at `globalPos`; what it runs is queued, so the focus
    // goes back where it was before the command takes it.
    void showWindowMenu(const QPoint& globalPos);
    // The commands of the window's menu, for a control that shows its own
    // menu and adds them to it.
    QList<QAction*> windowMenuActions() const;

    // Fixes the window to `panelSize` plus the status bar and centres it on
    // the primary screen.
    void fitAroundPanel(const QSize& panelSize);

    // Restores the window if minimised and raises it; a hidden window is left
    // alone.
    void comeForward();

  protected:
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The window system owns the title-bar menu here, so the window's own
    // commands live in its context menu.
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void showStatusLabel(const QString& text);

    AppShell& shell_;
    QLabel* statusLabel_ = nullptr;
    QString statusText_;
    QString runLine_;
    QAction* aboutAction_ = nullptr;
    QAction* reportAction_ = nullptr;
    QAction* openFolderAction_ = nullptr;
    QAction* openLogAction_ = nullptr;
    MainPanel* mainPanel_ = nullptr;
    AboutPanel* aboutPanel_ = nullptr;
};
