// A panel: a child widget built from one of the panel templates, with the
// dialog behaviour every panel shares. Controls come in template order, which
// is the tab order. Escape and a close request end the panel, and so does an
// OK command when `onOk` agrees: the panel hides, then `onClose` runs. Other
// commands and the focus changes of edits and notifying buttons reach
// `onCommand`; messages posted from any thread reach `onMessage` on the
// window's thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>

#include "pipeline/message_target.h"

class QAbstractButton;

class Panel : public QWidget, public tonvale::pipeline::MessageTarget {
    Q_OBJECT

  public:
    // What happened to a control, as `onCommand` is told.
    enum class Notify {
        Clicked,    // a button was pressed
        SetFocus,   // an edit or notifying button got the keyboard focus
        KillFocus,  // it lost the focus
        Changed,    // the user changed an edit's text
    };

    Panel();
    ~Panel() override;

    // Builds the controls of template `templateId` as a child of `parent` and
    // runs `onInit`. `iconId` 0 means no window icon. False when there is no
    // such template.
    bool create(QWidget* parent, int templateId, int iconId);

    // The control with `id`, or nullptr; ids are the template's.
    QWidget* control(int id) const;
    template <typename T>
    T* controlAs(int id) const {
        return qobject_cast<T*>(control(id));
    }
    int iconId() const { return iconId_; }

    // Handles a command as a click on control `id` would: IDOK and IDCANCEL end
    // the panel, anything else goes to `onCommand`.
    void command(int id, Notify code = Notify::Clicked, QWidget* source = nullptr);

    // Queues a panel message for `onMessage`. Safe from any thread; messages
    // still queued when the panel is destroyed are dropped.
    void post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept override;
    // Delivers a panel message at once, on the caller's (the window's) thread.
    void send(uint32_t message, uint32_t wParam, uint32_t lParam) {
        onMessage(message, wParam, lParam);
    }
    // Gives the keyboard focus back to the control that had it last, or to the
    // first control of the tab chain.
    void restoreFocus();

    // The icon of resource `iconId` (a null icon for an unknown id).
    static QIcon iconResource(int iconId);

  protected:
    virtual void onInit() {}
    virtual bool onOk() { return true; }
    virtual void onClose() {}
    virtual void onCommand(int id, Notify code, QWidget* source);
    virtual void onMessage(uint32_t message, uint32_t wParam, uint32_t lParam);

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void endPanel();
    void watch(int id, QWidget* widget, bool notifiesFocus);

    std::map<int, QWidget*> controls_;
    QAbstractButton* defaultButton_ = nullptr;
    QPointer<QWidget> lastFocused_;
    int iconId_ = 0;
};
