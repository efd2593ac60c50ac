#pragma once

#include <QString>

class QWidget;

namespace obrix::res {

// The "What's This?" texts of the dialog controls numbered 1000 to 32767,
// by the dialog (or property page) they sit on. Number 0 stands for the
// buttons every property sheet and the wizard carry.
inline constexpr int kSheetButtons = 0;

// The text of control `id` on dialog `dialogId`, or the sheet buttons' text
// for that number; empty when there is none.
QString controlHelpText(int dialogId, int id);

// Gives every numbered control under `root` that has no text of its own
// the text of dialog `dialogId`.
void applyControlHelp(QWidget* root, int dialogId);

} // namespace obrix::res
