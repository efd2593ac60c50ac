#include "base/RandomBytes.h"

#include <sodium.h>

namespace obrix {

void fillRandom(void* data, std::size_t size) {
    static const bool ready = sodium_init() >= 0;
    (void)ready; // randombytes_buf works without it; it picks the source once
    randombytes_buf(data, size);
}

} // namespace obrix
