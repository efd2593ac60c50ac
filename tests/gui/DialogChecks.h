#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace obrix {
class HelpRouter;
class HelpWindowBackend;
} // namespace obrix

namespace obrix::test {

// The mnemonics (Alt+key) the user can reach at once in `root`: buttons,
// labels with a buddy, group boxes and tabs that are visible. Returns one
// line per key that two or more of them share.
QStringList mnemonicClashes(QWidget* root);

// Numbered controls (1000 to 32767) under `root` without a "What's This?"
// text.
QStringList controlsWithoutHelp(QWidget* root);

// Presses F1 on every visible, enabled control numbered 1000 to 32767
// under `root` (or on its first focusable part) through `router`; returns
// one line per control whose own text did not show.
QStringList controlsWhoseHelpDoesNotShow(QWidget* root, HelpRouter& router,
                                         HelpWindowBackend& backend);

// For each kind of control (push button, radio button, check box, label)
// that `root` shows both enabled and disabled: the disabled one must be
// painted in another text colour than the enabled one, both in the palette
// group that paints it and in its rendered pixels. Returns one line per
// kind that fails, and the kinds compared in `compared`.
QStringList disabledLookFaults(QWidget* root, QStringList* compared = nullptr);

} // namespace obrix::test
