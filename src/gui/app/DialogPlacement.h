#pragma once

#include <QObject>
#include <QPointer>

#include <map>

class QWidget;

namespace obrix {

// Watches the program's dialogs and message boxes: a modal one is centred
// on the window it belongs to (its parent's window, or the window that was
// active when it opened) and kept on the screen; when it closes, the window
// and the control the user worked in before it get the activation and the
// focus back, as the window manager may otherwise hand the activation to
// the main window. A dialog that opens right after another closed (a
// message after an edit dialog) returns to where that one would have.
// Installed once on the application.
class DialogPlacement final : public QObject {
    Q_OBJECT
public:
    explicit DialogPlacement(QObject* parent = nullptr);
    ~DialogPlacement() override;

    // The window a dialog belongs to: its parent's window, else the modal
    // dialog or window that is active.
    static QWidget* ownerOf(const QWidget* dialog);
    // Centres `dialog` on `owner`, kept inside the owner's screen.
    static void centreOn(QWidget* dialog, const QWidget* owner);
    // The control the user works in (the focused one, or the one the last
    // closed dialog returned to while its window is not active yet); null
    // when there is none or no placement is installed.
    static QWidget* workControl();
    // The control a dialog that has just closed returns to, until its window
    // has the focus again; null otherwise.
    static QWidget* returningTo();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onFocusChanged(QWidget* old, QWidget* now);
    void returnTo(QWidget* control);

    QPointer<QWidget> m_workControl;
    QPointer<QWidget> m_pending;
    int m_pendingTries = 0;
    std::map<QWidget*, QPointer<QWidget>> m_returnTo;
    std::map<QWidget*, QPointer<QWidget>> m_placing;
};

} // namespace obrix
