#pragma once

#include <cstdint>

namespace obrix::test {

// A UDP port on 127.0.0.1 that no socket holds now: the kernel's choice for
// a socket bound to port 0, which is then closed so that the program under
// test can bind it. Unlike a port made from the process id it never meets
// another test's port or one the kernel has handed out. 0 when no socket
// can be bound.
std::uint16_t freeUdpPort();

} // namespace obrix::test
