#pragma once

namespace obrix {

// For a process that holds a password for its whole life (the console, the
// helper): no core dump, and no other process of the user may read its
// memory. False when either could not be set.
bool turnCoreDumpsOff();

} // namespace obrix
