/*
 * Shows at most one current splash picture and takes it down on a timer tick, a key press or a
 * mouse click. showSplash creates or revives the window held in g_splash, preTranslate looks at
 * events before they are delivered, and both the timer and the input end in hideSplash.
 */
#include "app/SplashWindow.h"

#include "resources/Pictures.h"
#include "resources/ResourceIds.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace obrix {

namespace {
// Turns null by itself when the window is destroyed, for example together with its owner.
QPointer<SplashWindow> g_splash;
bool g_enabled = true;
} // namespace

SplashWindow::SplashWindow(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_bitmap(res::splashBitmap()), m_owner(owner) {
    setObjectName(res::idName(res::IDB_SPLASH));
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::ArrowCursor);
    // The size must be set before the move below, which centres the window by its own rect.
    setFixedSize(m_bitmap.size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    m_timer.setSingleShot(false);
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &SplashWindow::tick);
    // Without an owner the timer stays off, and the splash waits for input or for another
    // showSplash.
    if (owner)
        m_timer.start();
}

void SplashWindow::setEnabled(bool enabled) { g_enabled = enabled; }
bool SplashWindow::isEnabled() { return g_enabled; }
SplashWindow* SplashWindow::current() { return g_splash.data(); }

void SplashWindow::showSplash(QWidget* owner) {
    if (!g_enabled)
        return;
    if (g_splash) {
        g_splash->raise();
        g_splash->m_timer.start();
        return;
    }
    g_splash = new SplashWindow(owner);
    g_splash->show();
    g_splash->raise();
}

void SplashWindow::hideSplash() {
    m_timer.stop();
    QPointer<QWidget> owner = m_owner;
    hide();
    // Cleared before the delayed deletion, so that a showSplash in between makes a new window
    // instead of reviving this one.
    if (g_splash == this)
        g_splash = nullptr;
    deleteLater();
    if (owner)
        owner->update();
}

bool SplashWindow::preTranslate(QObject*, QEvent* event) {
    SplashWindow* splash = g_splash.data();
    if (!splash || !splash->isVisible())
        return false;
    switch (event->type()) {
    // The splash stays up here; the key press that follows hides it.
    case QEvent::ShortcutOverride:
        // Keep the key from reaching a shortcut: it is the splash's.
        event->accept();
        return true;
    case QEvent::KeyPress:
        splash->hideSplash();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress: {
        const auto b = static_cast<QMouseEvent*>(event)->button();
        if (b == Qt::LeftButton || b == Qt::RightButton || b == Qt::MiddleButton) {
            splash->hideSplash();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, m_bitmap);
}

} // namespace obrix
