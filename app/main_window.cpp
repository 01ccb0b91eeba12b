#include "main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>

#include "about_panel.h"
#include "app_shell.h"
#include "main_panel.h"
#include "notifications.h"
#include "panel_templates.h"
#include "string_table.h"

namespace {

constexpr int kProvisionalWidth = 400;
constexpr int kProvisionalHeight = 200;

QPoint centredOnPrimaryScreen(const QSize& size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, size.width(), size.height());
    return {area.x() + (area.width() - size.width()) / 2,
            area.y() + (area.height() - size.height()) / 2};
}

}  // namespace

MainWindow::MainWindow(AppShell& shell) : shell_(shell) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(AppShell::kTitle);
    setWindowIcon(Panel::iconResource(templates::IDI_APP));
    resize(kProvisionalWidth, kProvisionalHeight);
    move(centredOnPrimaryScreen(size()));

    statusBar()->setSizeGripEnabled(false);
    statusLabel_ = new QLabel(AppShell::loadText(strings::IDS_READY));
    statusLabel_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(statusLabel_, 1);

    mainPanel_ = new MainPanel(shell_);
    mainPanel_->create(this, templates::IDD_MAIN, templates::IDI_APP);
    setCentralWidget(mainPanel_);
}

MainWindow::~MainWindow() = default;

void MainWindow::setStatusText(const QString& text) {
    statusLabel_->setText(text);
}

QString MainWindow::statusText() const {
    return statusLabel_->text();
}

void MainWindow::fitAroundPanel(const QSize& panelSize) {
    // The hints are written for the panel's font; in the desktop's default
    // font the longest of them no longer fits the window's width.
    statusBar()->setFont(mainPanel_ != nullptr ? mainPanel_->font() : font());
    // Its layout takes the new font when it handles its pending layout request.
    QCoreApplication::sendPostedEvents(statusBar(), QEvent::LayoutRequest);
    const QSize windowSize(panelSize.width(),
                           panelSize.height() + statusBar()->sizeHint().height());
    setFixedSize(windowSize);
    move(centredOnPrimaryScreen(windowSize));
}

void MainWindow::comeForward() {
    if (!isVisible()) {
        return;
    }
    if (windowState() & Qt::WindowMinimized) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::systemCommand(int id) {
    if (id != templates::IDM_ABOUT) {
        return;
    }
    if (aboutPanel_ == nullptr) {
        aboutPanel_ = new AboutPanel(*mainPanel_);
        aboutPanel_->create(this, templates::IDD_ABOUT, templates::IDI_APP);
    }
    aboutPanel_->show();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(AppShell::loadText(strings::IDS_ABOUT_MENU));
    // Queued, so the panel takes the focus after the menu has given it back.
    connect(
        about, &QAction::triggered, this, [this] { systemCommand(templates::IDM_ABOUT); },
        Qt::QueuedConnection);
    menu.exec(event->globalPos());
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const bool minimised = windowState() & Qt::WindowMinimized;
        shell_.setMinimised(minimised);
        if (minimised && mainPanel_) {
            mainPanel_->send(MSG_REFRESH_TITLE, 0, 0);
        } else {
            setWindowTitle(AppShell::kTitle);
        }
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::focusInEvent(QFocusEvent* event) {
    QMainWindow::focusInEvent(event);
    if (mainPanel_ && mainPanel_->isVisible()) {
        mainPanel_->restoreFocus();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        // Closing the window ends the program, like the end of the message loop.
        QCoreApplication::quit();
    }
}
