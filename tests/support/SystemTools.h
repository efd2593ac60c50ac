#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace obrix::test {

// Debian keeps the programs that make partition tables and file systems
// (sfdisk, mkfs.fat, mkfs.ntfs, mkfs.ext4, fsck.fat, ...) in /usr/sbin and
// /sbin, which are not on an ordinary user's PATH. The tests run their shell
// commands with those folders behind the user's own, so that such a program
// is found wherever it is installed.

// The shell's exit status of COMMAND (std::system), run with that PATH.
int runWithSystemTools(const std::string& command);

// What COMMAND prints on its standard output, run with that PATH; its exit
// status in *status when given.
std::string outputWithSystemTools(const std::string& command, int* status = nullptr);

// The programs of NAMES that are found nowhere on that PATH, separated by
// spaces; empty when all are there.
std::string missingSystemTools(std::initializer_list<std::string_view> names);

} // namespace obrix::test
