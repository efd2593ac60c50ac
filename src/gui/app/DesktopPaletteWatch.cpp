#include "app/DesktopPaletteWatch.h"

#include "app/ConsoleColours.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace obrix {

DesktopPaletteWatch& DesktopPaletteWatch::instance() {
    // Parented to the application, so that it goes with it.
    static DesktopPaletteWatch* watch = [] {
        auto* w = new DesktopPaletteWatch();
        w->setParent(qApp);
        qApp->installEventFilter(w);
        return w;
    }();
    return *watch;
}

DesktopPaletteWatch::DesktopPaletteWatch() : m_seen(QApplication::palette()) {}

bool DesktopPaletteWatch::eventFilter(QObject* watched, QEvent* event) {
    // Setting a class palette also announces an application palette change;
    // only a new application palette (the desktop's) is followed.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_applying &&
        !(QApplication::palette() == m_seen))
        follow();
    return false;
}

void DesktopPaletteWatch::follow() {
    m_applying = true;
    m_seen = QApplication::palette();
    // Qt has dropped the class palettes, but a widget that took one keeps
    // the colours it resolved then.
    ConsoleColours::resolveWindows();
    if (m_dialogColours)
        ConsoleColours::applyDialogColours();
    // A dialog given a palette of its own keeps it whatever the application's
    // becomes: each painted one takes the colours for the new palette.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->property(ConsoleColours::kPaintedProperty).toBool())
            ConsoleColours::paintDialog(w);
    Q_EMIT changed();
    m_applying = false;
}

} // namespace obrix
