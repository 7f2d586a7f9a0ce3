// zheng: pieces cut at every step that is not within the limit; pieces of
// more than min_seg_size points stay.
#include <algorithm>

#include "preprocessing/outliers/outliers.hpp"

namespace korvane::preprocessing {

void zheng_keep_mask(const Trajectory& tr, double max_speed_kmh, std::uint64_t min_seg_size,
                     std::span<std::uint8_t> keep) {
    const std::size_t n = tr.size();
    if (n == 1) return;  // a single point stays whatever min_seg_size
    std::fill(keep.begin(), keep.end(), std::uint8_t{0});
    std::size_t start = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i < n && speed_within_limit_kmh(tr, max_speed_kmh, i - 1, i).first) continue;
        if (i - start > min_seg_size) std::fill(keep.begin() + static_cast<std::ptrdiff_t>(start),
                                                keep.begin() + static_cast<std::ptrdiff_t>(i), std::uint8_t{1});
        start = i;
    }
}

}  // namespace korvane::preprocessing
