#pragma once

#include <cstddef>

namespace obrix {

// Fills `data` with bytes from the system's random source (nonces, session
// numbers). It cannot fail quietly: the library ends the process rather
// than hand out bytes that are not random.
void fillRandom(void* data, std::size_t size);

} // namespace obrix
