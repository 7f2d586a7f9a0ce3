#include "measures/individual/per_user_values.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "measures/individual/groups.hpp"
#include "utils/checked.hpp"

namespace korvane {

PerUserValues flatten_per_user_lists(std::vector<std::vector<double>>&& lists) {
    PerUserValues out;
    out.starts.resize(lists.size());
    out.ends.resize(lists.size());
    std::uint64_t total = 0;
    for (std::size_t g = 0; g < lists.size(); ++g) {
        out.starts[g] = total;
        total = checked_add<std::uint64_t>(total, lists[g].size());
        out.ends[g] = total;
    }
    out.values.resize(total);
    // Every group copies into its own slot, so the copies may run in parallel.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lists.size()), [&](const auto& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            std::copy(lists[g].begin(), lists[g].end(), out.values.begin() + out.starts[g]);
            std::vector<double>().swap(lists[g]);
        }
    });
    return out;
}

PerUserValues consecutive_pair_layout(std::span<const std::uint64_t> ends) {
    PerUserValues out;
    out.starts.resize(ends.size());
    out.ends.resize(ends.size());
    std::uint64_t total = 0;
    for (std::size_t g = 0; g < ends.size(); ++g) {
        const std::uint64_t begin = group_begin(ends, g);
        out.starts[g] = total;
        if (ends[g] > begin) total = checked_add<std::uint64_t>(total, ends[g] - begin - 1);
        out.ends[g] = total;
    }
    out.values.resize(total);
    return out;
}

}  // namespace korvane
