// The program's one window: fixed size, no maximise, a status bar without a
// size grip, and the main panel filling the area above it.
#pragma once

#include <QMainWindow>

class AboutPanel;
class AppShell;
class MainPanel;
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

    // The text of the status bar's first section.
    void setStatusText(const QString& text);
    QString statusText() const;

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
    AppShell& shell_;
    QLabel* statusLabel_ = nullptr;
    MainPanel* mainPanel_ = nullptr;
    AboutPanel* aboutPanel_ = nullptr;
};
