#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QEvent;

namespace obrix {

// The splash picture shown while the main window comes up. It goes at the
// first tick of its 1500 ms timer, or at once when the user presses a key or
// a mouse button anywhere in the program; that key or click is consumed.
class SplashWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 1500;

    // Shows the splash owned by `owner`, or brings the one that exists to
    // the front and starts its timer again.
    static void showSplash(QWidget* owner);
    static SplashWindow* current();
    static void setEnabled(bool enabled);
    static bool isEnabled();

    // The application's message pre-translation: true when the event hid
    // the splash and must not be delivered.
    static bool preTranslate(QObject* receiver, QEvent* event);

    void hideSplash();
    bool timerActive() const { return m_timer.isActive(); }
    // The timer's tick, also reachable without waiting 1.5 s.
    void tick() { hideSplash(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    explicit SplashWindow(QWidget* owner);

    QPixmap m_bitmap;
    QTimer m_timer;
    QPointer<QWidget> m_owner;
    bool m_swallowKey = false;
};

} // namespace obrix
