/*
 * Sets the process's core-dump limit and its dumpable flag, and returns false when the kernel
 * refuses.
 */
#include "remote/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace obrix {

bool turnCoreDumpsOff() {
    rlimit noCore{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    // The prctl call stands first, so it runs even when the limit could not be set.
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

bool setVisibleToOwnUser(bool visible) {
    return ::prctl(PR_SET_DUMPABLE, visible ? 1 : 0, 0, 0, 0) == 0;
}

} // namespace obrix
