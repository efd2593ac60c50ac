#include "app/ConsoleColours.h"

#include <QApplication>

namespace obrix {

void ConsoleColours::applyDialogColours() {
    QPalette p = QApplication::palette("QDialog");
    p.setColor(QPalette::Window, colour());
    p.setColor(QPalette::WindowText, Qt::black);
    QApplication::setPalette(p, "QDialog");
}

void ConsoleColours::switchOn() {
    if (m_on)
        return;
    m_savedButtons = QApplication::palette("QAbstractButton");
    m_savedMenus = QApplication::palette("QMenu");
    m_savedMenuBar = QApplication::palette("QMenuBar");
    QPalette b = m_savedButtons;
    b.setColor(QPalette::Button, colour());
    b.setColor(QPalette::ButtonText, Qt::black);
    QApplication::setPalette(b, "QAbstractButton");
    QPalette m = m_savedMenus;
    m.setColor(QPalette::Window, colour());
    m.setColor(QPalette::Base, colour());
    QApplication::setPalette(m, "QMenu");
    QPalette mb = m_savedMenuBar;
    mb.setColor(QPalette::Window, colour());
    mb.setColor(QPalette::Button, colour());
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
