#pragma once

#include <QObject>
#include <QPalette>

namespace obrix {

// Follows the desktop's palette while the console runs. When the
// application palette changes (the desktop switched to a dark theme or
// back), Qt drops the class palettes the console set; the watch then sets
// the dialog colours anew, repaints every dialog painted with the console's
// colours, and tells the others that derive colours from the palette
// (changed()), so that nothing waits for a restart.
class DesktopPaletteWatch final : public QObject {
    Q_OBJECT
public:
    // The process's watch, installed on the application on first use.
    static DesktopPaletteWatch& instance();

    // Whether the dialog colours were asked for (ConsoleColours), so that a
    // change brings them back under a light palette.
    void setDialogColoursWanted(bool wanted) { m_dialogColours = wanted; }

Q_SIGNALS:
    // After the watch has applied the console's colours for the new palette.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DesktopPaletteWatch();
    void follow();

    QPalette m_seen;
    bool m_applying = false;
    bool m_dialogColours = false;
};

} // namespace obrix
