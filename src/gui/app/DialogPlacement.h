#pragma once

#include <QObject>
#include <QPointer>

#include <map>

class QWidget;

namespace obrix {

// Watches the program's dialogs and message boxes: a modal one is centred
// on the window it belongs to (its parent's window, or the window that was
// active when it opened) and kept on the screen; when it closes, the window
// the user worked in before it becomes active again, as the window manager
// may otherwise hand the activation to the main window. Installed once on
// the application.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::map<QWidget*, QPointer<QWidget>> m_returnTo;
    std::map<QWidget*, QPointer<QWidget>> m_placing;
};

} // namespace obrix
