#pragma once

#include <string>
#include <string_view>

namespace obrix {

// Text that came from outside (a datagram, another program's output), made
// safe to print in a log or on a terminal: every byte outside printable
// ASCII, and the backslash itself, becomes \xHH, so that it can neither start
// a new log line nor steer the terminal.
std::string printableText(std::string_view s);

} // namespace obrix
