#pragma once

namespace obrix {

// For a process that holds a password for its whole life (the console, the
// helper): no core dump, and no other process of the user may read its
// memory. False when either could not be set.
bool turnCoreDumpsOff();

// Lets the process's own user look at it through /proc again (true) or not
// (false); the core-dump limit stays at 0 either way. The password helper
// watches for the console's exit there, which a process that is not
// dumpable hides even from its own user.
bool setVisibleToOwnUser(bool visible);

} // namespace obrix
