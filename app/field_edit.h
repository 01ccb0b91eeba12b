// A single-line edit with the two limits of a dialog edit field: a typing limit
// that stops the user from making the text longer, without cutting a longer
// text set by the program, and an optional digits-only rule that refuses typed
// or pasted non-digits while leaving a text set by the program alone. Every
// way a user edits goes through both rules: keys, input methods, the context
// menu, drag and drop, and the middle-click paste of the X11 selection. Line
// breaks in pasted text are dropped: the field holds one line.
#pragma once

#include <QLineEdit>

class FieldEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit FieldEdit(QWidget* parent = nullptr);

    void setTypingLimit(int chars) { typingLimit_ = chars; }
    int typingLimit() const { return typingLimit_; }
    void setDigitsOnly(bool on) { digitsOnly_ = on; }
    bool digitsOnly() const { return digitsOnly_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // Runs one user edit and takes it back when it breaks a limit.
    template <typename Edit>
    void guarded(Edit&& edit);
    bool refuses(const QString& before, const QString& after) const;

    int typingLimit_ = 32767;
    bool digitsOnly_ = false;
};
