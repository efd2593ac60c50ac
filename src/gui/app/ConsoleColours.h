#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace obrix {

// The console colour RGB(236, 215, 201), used only where the desktop's own
// palette is light: dialogs and property pages carry it with black text;
// button faces and menus carry it while the console is the active program,
// and go back to the user's colours when another program becomes active.
// Under a dark palette every window keeps the desktop's own colours. Every
// background set here comes with its text colour. One program cannot
// recolour another here, so all of this applies to the console's own
// windows.
class ConsoleColours {
public:
    static QColor colour() { return QColor(236, 215, 201); }
    // Whether the desktop palette (the application's) is a light one: a
    // light window background under darker text.
    static bool desktopIsLight();
    static bool isLight(const QPalette& palette);
    // The colour dialogs paint their background with: the console colour
    // under a light palette, the palette's own window colour otherwise.
    static QColor dialogBackground(const QWidget* dialog);

    // The dialog background of every dialog and property page.
    static void applyDialogColours();
    // Sets a console colour in the groups an enabled control paints with
    // (active and inactive windows). The disabled group keeps the style's
    // colours, so a disabled control still looks disabled.
    static void setEnabledColour(QPalette& palette, QPalette::ColorRole role, const QColor& colour);
    // The console background and black text on one dialog of its own; under
    // a dark palette the dialog takes the desktop's colours. The dialog
    // follows later changes of the desktop palette (DesktopPaletteWatch).
    static void paintDialog(QWidget* dialog);
    // Every open window resolves its palette and its children's anew from
    // the application's and the class palettes: a window resolves them
    // when it is made, and a class palette set later does not reach it.
    static void resolveWindows();
    // The dynamic property that marks a dialog paintDialog has painted.
    static constexpr const char* kPaintedProperty = "obrixConsoleColours";

    void switchOn();
    void switchOff();
    // After the desktop palette changed (Qt has dropped the class palettes
    // set before): takes the new palette as the user's and, when on,
    // applies the colours it calls for.
    void followDesktop();
    bool isOn() const { return m_on; }

private:
    bool m_on = false;
    bool m_applied = false;
    QPalette m_savedButtons;
    QPalette m_savedMenus;
    QPalette m_savedMenuBar;
};

} // namespace obrix
