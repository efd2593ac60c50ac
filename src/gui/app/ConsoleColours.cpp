#include "app/ConsoleColours.h"

#include <QApplication>
#include <QWidget>

namespace obrix {

void ConsoleColours::setEnabledColour(QPalette& palette, QPalette::ColorRole role,
                                      const QColor& colour) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
}

void ConsoleColours::applyDialogColours() {
    QPalette p = QApplication::palette("QDialog");
    setEnabledColour(p, QPalette::Window, colour());
    setEnabledColour(p, QPalette::WindowText, Qt::black);
    QApplication::setPalette(p, "QDialog");
}

void ConsoleColours::paintDialog(QWidget* dialog) {
    QPalette p = dialog->palette();
    setEnabledColour(p, QPalette::Window, colour());
    setEnabledColour(p, QPalette::WindowText, Qt::black);
    dialog->setPalette(p);
}

void ConsoleColours::switchOn() {
    if (m_on)
        return;
    m_savedButtons = QApplication::palette("QAbstractButton");
    m_savedMenus = QApplication::palette("QMenu");
    m_savedMenuBar = QApplication::palette("QMenuBar");
    QPalette b = m_savedButtons;
    setEnabledColour(b, QPalette::Button, colour());
    setEnabledColour(b, QPalette::ButtonText, Qt::black);
    QApplication::setPalette(b, "QAbstractButton");
    QPalette m = m_savedMenus;
    setEnabledColour(m, QPalette::Window, colour());
    setEnabledColour(m, QPalette::Base, colour());
    QApplication::setPalette(m, "QMenu");
    QPalette mb = m_savedMenuBar;
    setEnabledColour(mb, QPalette::Window, colour());
    setEnabledColour(mb, QPalette::Button, colour());
    QApplication::setPalette(mb, "QMenuBar");
    m_on = true;
}

void ConsoleColours::switchOff() {
    if (!m_on)
        return;
    QApplication::setPalette(m_savedButtons, "QAbstractButton");
    QApplication::setPalette(m_savedMenus, "QMenu");
    QApplication::setPalette(m_savedMenuBar, "QMenuBar");
    m_on = false;
}

} // namespace obrix
