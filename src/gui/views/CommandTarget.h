#pragma once

namespace obrix {

// What a command's menu item and toolbar button show.
struct CommandState {
    bool enabled = false;
    bool checked = false;
};

// A window or document that takes part in command routing: the active view
// first, then the document, then the main window. An unhandled command is
// disabled.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when the command was handled here.
    virtual bool OnCommand(int id) = 0;
    // True when this target decides the command's state.
    virtual bool OnUpdateCommand(int id, CommandState& state) = 0;
};

} // namespace obrix
