/*
 * Fills a 64-bit seed from getrandom, looping because a call may return fewer bytes than asked,
 * retrying on EINTR and panicking on any other error.
 */
#include "utils/random.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/random.h>

namespace korvane {

std::uint64_t draw_master_seed() {
    std::uint64_t seed = 0;
    auto* out = reinterpret_cast<unsigned char*>(&seed);
    std::size_t filled = 0;
    while (filled < sizeof seed) {
        const ssize_t got = getrandom(out + filled, sizeof seed - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            panic(std::string("the operating system's random source failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return seed;
}

}  // namespace korvane
