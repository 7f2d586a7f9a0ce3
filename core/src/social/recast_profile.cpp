#include "social/recast_profile.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace korvane {

void RecastStageTimer::report(std::string_view stage, std::uint64_t edges) const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    if (std::getenv("KORVANE_RECAST_PROFILE") == nullptr) return;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    const double seconds =
        static_cast<double>(nanoseconds / 1'000'000'000) + static_cast<double>(nanoseconds % 1'000'000'000) / 1e9;
    const std::string line = fmt::format("recast {} seconds={:.6f} edges={}\n", stage, seconds, edges);
    // Lines are a few dozen bytes, far below the size a pipe writes at once.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed or full stderr loses the line, not the result
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace korvane
