/*
 * Recolours the console's windows through Qt palettes, for whole widget classes or for a single
 * dialog, and puts the console colour in only while the desktop palette is light. The dialog
 * functions are static, while an instance handles buttons and menus: switchOn saves three class
 * palettes and installs changed copies, and switchOff puts the saved ones back. In between, m_on
 * records that the colours are wanted and m_applied that they were really installed.
 */
#include "app/ConsoleColours.h"

#include "app/DesktopPaletteWatch.h"

#include <QApplication>
#include <QWidget>

namespace obrix {

void ConsoleColours::setEnabledColour(QPalette& palette, QPalette::ColorRole role,
                                      const QColor& colour) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
}

bool ConsoleColours::isLight(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // Window lightness 0.9 with text at 0.1 is light; 0.6 with text at 0.8 is not, because the
    // text is the lighter of the two.
    return window.lightnessF() >= 0.5 && text.lightnessF() < window.lightnessF();
}

bool ConsoleColours::desktopIsLight() {
    return isLight(QApplication::palette());
}

QColor ConsoleColours::dialogBackground(const QWidget* dialog) {
    return dialog->palette().color(QPalette::Active, QPalette::Window);
}

void ConsoleColours::applyDialogColours() {
    // Comes before the test for a light desktop, so the wish is recorded under a dark one too.
    DesktopPaletteWatch::instance().setDialogColoursWanted(true);
    if (!desktopIsLight())
        return;
    QPalette p = QApplication::palette("QDialog");
    setEnabledColour(p, QPalette::Window, colour());
    setEnabledColour(p, QPalette::WindowText, Qt::black);
    QApplication::setPalette(p, "QDialog");
    resolveWindows();
}

void ConsoleColours::resolveWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QEvent resolve(QEvent::ApplicationPaletteChange);
        // sendEvent delivers at once, so the event can live on the stack and each window has
        // handled it before the next.
        QCoreApplication::sendEvent(w, &resolve);
    }
}

void ConsoleColours::paintDialog(QWidget* dialog) {
    DesktopPaletteWatch::instance();
    // Read before the mark is set, to tell a repaint from a first painting; a first call under a
    // dark desktop leaves the dialog's palette alone.
    const bool painted = dialog->property(kPaintedProperty).toBool();
    dialog->setProperty(kPaintedProperty, true);
    if (!desktopIsLight()) {
        // No palette of its own: the dialog follows the application's.
        if (painted)
            dialog->setPalette(QPalette());
        return;
    }
    // Drops the colours of the last painting, so that the copy below starts from the palette the
    // dialog inherits now.
    if (painted)
        dialog->setPalette(QPalette());
    QPalette p = dialog->palette();
    setEnabledColour(p, QPalette::Window, colour());
    setEnabledColour(p, QPalette::WindowText, Qt::black);
    dialog->setPalette(p);
}

void ConsoleColours::switchOn() {
    // A second run would save the console's colours as the user's, and switchOff could not bring
    // the originals back.
    if (m_on)
        return;
    m_savedButtons = QApplication::palette("QAbstractButton");
    m_savedMenus = QApplication::palette("QMenu");
    m_savedMenuBar = QApplication::palette("QMenuBar");
    m_on = true;
    // Under a dark desktop m_on stays true with nothing installed, so followDesktop can apply the
    // colours once the desktop turns light.
    m_applied = desktopIsLight();
    if (!m_applied)
        return;
    QPalette b = m_savedButtons;
    setEnabledColour(b, QPalette::Button, colour());
    setEnabledColour(b, QPalette::ButtonText, Qt::black);
    QApplication::setPalette(b, "QAbstractButton");
    QPalette m = m_savedMenus;
    setEnabledColour(m, QPalette::Window, colour());
    setEnabledColour(m, QPalette::WindowText, Qt::black);
    setEnabledColour(m, QPalette::Base, colour());
    setEnabledColour(m, QPalette::Text, Qt::black);
    setEnabledColour(m, QPalette::ButtonText, Qt::black);
    QApplication::setPalette(m, "QMenu");
    QPalette mb = m_savedMenuBar;
    setEnabledColour(mb, QPalette::Window, colour());
    setEnabledColour(mb, QPalette::WindowText, Qt::black);
    setEnabledColour(mb, QPalette::Button, colour());
    setEnabledColour(mb, QPalette::ButtonText, Qt::black);
    QApplication::setPalette(mb, "QMenuBar");
    resolveWindows();
}

void ConsoleColours::followDesktop() {
    if (!m_on)
        return;
    // The palettes saved before belong to the old desktop palette.
    m_on = false;
    // Both flags are reset here instead of through switchOff, which would install the outdated
    // saved palettes again.
    m_applied = false;
    switchOn();
}

void ConsoleColours::switchOff() {
    if (!m_on)
        return;
    m_on = false;
    if (!m_applied)
        return;
    m_applied = false;
    QApplication::setPalette(m_savedButtons, "QAbstractButton");
    QApplication::setPalette(m_savedMenus, "QMenu");
    QApplication::setPalette(m_savedMenuBar, "QMenuBar");
    resolveWindows();
}

} // namespace obrix
