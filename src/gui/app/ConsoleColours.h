#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace obrix {

// The console colour RGB(236, 215, 201). Dialogs and property pages always
// carry it with black text; button faces and menus carry it while the
// console is the active program, and go back to the user's colours when
// another program becomes active. One program cannot recolour another here,
// so all of this applies to the console's own windows.
class ConsoleColours {
public:
    static QColor colour() { return QColor(236, 215, 201); }

    // The dialog background of every dialog and property page.
    static void applyDialogColours();
    // Sets a console colour in the groups an enabled control paints with
    // (active and inactive windows). The disabled group keeps the style's
    // colours, so a disabled control still looks disabled.
    static void setEnabledColour(QPalette& palette, QPalette::ColorRole role, const QColor& colour);
    // The console background and black text on one dialog of its own.
    static void paintDialog(QWidget* dialog);

    void switchOn();
    void switchOff();
    bool isOn() const { return m_on; }

private:
    bool m_on = false;
    QPalette m_savedButtons;
    QPalette m_savedMenus;
    QPalette m_savedMenuBar;
};

} // namespace obrix
