#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

// The console hands the helper its complete command line as one text, and
// the helper starts the console again from it without a shell. Arguments are
// joined with POSIX single quotes where needed, and split back by the same
// quoting rules: whitespace separates, '...' is literal, "..." honours \\ \"
// \$ \` and a backslash escapes the next character. Nothing is expanded.
std::string joinCommandLine(std::span<const std::string> args);
// Nothing for an unterminated quote or a trailing backslash.
std::optional<std::vector<std::string>> splitCommandLine(std::string_view text);

} // namespace obrix
