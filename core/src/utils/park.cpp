/*
 * Loops on pause, so a handled signal wakes the thread only briefly.
 */
#include "utils/park.hpp"

#include <unistd.h>

namespace korvane {

void park_thread_for_good() noexcept {
    for (;;) pause();
}

}  // namespace korvane
