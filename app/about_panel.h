// The about panel (template 103): the program's title, its build mark and the
// credits, shown in place of the main panel. Close, Enter and Escape bring the
// main panel back.
#pragma once

#include "panel.h"

class AboutPanel : public Panel {
    Q_OBJECT

  public:
    explicit AboutPanel(Panel& mainPanel) : mainPanel_(mainPanel) {}

    // Shows the panel over the main panel's area, hides the main panel and
    // puts the focus on Close. Without a window of its own it does nothing,
    // so the main panel never disappears with nothing in its place.
    void show();

  protected:
    void onInit() override;
    bool onOk() override;
    void onClose() override { onOk(); }

  private:
    Panel& mainPanel_;
};
