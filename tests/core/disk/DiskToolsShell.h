#pragma once

// Running Debian's disk tools from the disk tests, with /usr/sbin and /sbin
// on the PATH (tests/support owns that rule).

#include "support/SystemTools.h"

#include <string>

namespace obrix::disk::test_shell {

inline int sh(const std::string& cmd) {
    return obrix::test::runWithSystemTools(cmd);
}

inline std::string shOut(const std::string& cmd) {
    return obrix::test::outputWithSystemTools(cmd);
}

} // namespace obrix::disk::test_shell
