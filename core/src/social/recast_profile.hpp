// Timing lines of the classification stages, on standard error while the
// environment variable KORVANE_RECAST_PROFILE is present (any value, also
// empty; looked up at the end of every stage).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace korvane {

class RecastStageTimer {
public:
    RecastStageTimer() : start_(std::chrono::steady_clock::now()) {}
    void restart() { start_ = std::chrono::steady_clock::now(); }
    // "recast <stage> seconds=<s.ssssss> edges=<count>\n", written with one
    // write so that lines of concurrent threads never mix.
    void report(std::string_view stage, std::uint64_t edges) const;

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace korvane
