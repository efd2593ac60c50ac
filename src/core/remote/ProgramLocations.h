#pragma once

#include <filesystem>
#include <string_view>

namespace obrix {

// Where the programs of one installation are, relative to each other: the
// programs a user runs in PREFIX/bin, the helper in PREFIX/libexec/obrix.
// The build tree has the same layout. A program finds the others only from
// its own file, never from a place a caller names, so that no planted
// helper or console is ever run or rewritten.
inline constexpr std::string_view kConsoleProgramName = "obrix-console";
inline constexpr std::string_view kHelperProgramFileName = "zqhelper";

// The installation root of a program in the programs' directory, or of the
// helper in the helper's directory; empty when `program` is not there.
std::filesystem::path installRootOfProgram(const std::filesystem::path& program);
std::filesystem::path installRootOfHelper(const std::filesystem::path& helper);

// The console and the helper of the installation that `program` (a
// program a user runs, such as obrix or the console itself) belongs to.
// Empty when `program` is not in a programs' directory.
std::filesystem::path consoleProgramFor(const std::filesystem::path& program);
std::filesystem::path helperProgramFor(const std::filesystem::path& program);

// Where the console of an installation keeps its password file (the
// sealed signing key): /var/lib/obrix/console-password for the system's
// installation in /usr, which the package never ships or replaces;
// ROOT/var/lib/obrix/console-password for a build tree or a private
// installation. Empty when `console` is not in a programs' directory.
inline constexpr std::string_view kSystemPasswordFile = "/var/lib/obrix/console-password";
std::filesystem::path consolePasswordFileFor(const std::filesystem::path& console);
// Whether the console's own program file holds the password area that the
// console reads and the helper rewrites: everywhere but in the system's
// installation, whose program file belongs to the package.
bool passwordAreaInProgramFile(const std::filesystem::path& console);

// The one console program file the helper at `helper` may rewrite.
std::filesystem::path consoleProgramForHelper(const std::filesystem::path& helper);

} // namespace obrix
