/*
 * Fills in the title and build labels once the panel is built, takes the main panel's place and
 * geometry when shown, and on OK or close gives back the main panel and its focus.
 */
#include "about_panel.h"

#include <QLabel>
#include <QPushButton>

#include "app/resources/panel_templates.h"
#include "app_shell.h"

using namespace templates;

void AboutPanel::onInit() {
    control(IDC_ABOUT_FRAME)->raise();
    controlAs<QLabel>(IDC_VERSION)->setText(AppShell::kTitle);
    controlAs<QLabel>(IDC_BUILD)->setText(AppShell::kBuildText);
}

void AboutPanel::show() {
    QWidget* close = control(IDOK);
    if (close == nullptr) {
        return;  // the panel was never built
    }
    setGeometry(mainPanel_.geometry());
    QWidget::show();
    raise();
    mainPanel_.hide();
    close->setFocus(Qt::OtherFocusReason);
}

bool AboutPanel::onOk() {
    mainPanel_.show();
    hide();
    mainPanel_.restoreFocus();
    return true;
}
