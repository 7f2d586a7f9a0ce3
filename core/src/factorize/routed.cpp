#include "factorize/routed.hpp"

#include <tbb/enumerable_thread_specific.h>

namespace korvane::factorize {

std::vector<std::uint32_t> run_offsets(std::span<const std::vector<std::uint64_t>> runs) {
    std::vector<std::uint32_t> offsets;
    offsets.reserve(runs.size() + 1);
    std::uint64_t total = 0;
    offsets.push_back(0);
    for (const auto& run : runs) {
        total += run.size();
        check_code_limit(total);
        offsets.push_back(static_cast<std::uint32_t>(total));
    }
    return offsets;
}

FirstAppearanceNumbering number_sorted_runs(std::span<const std::vector<std::uint64_t>> runs,
                                            std::span<const std::uint32_t> offsets,
                                            std::optional<std::uint64_t> first_null_row, std::uint64_t rows) {
    check_invariant(offsets.size() == runs.size() + 1, "one offset per run plus the total");
    const std::uint64_t categories = std::uint64_t{offsets.back()} + (first_null_row ? 1 : 0);
    if (categories > 0) check_code_limit(categories - 1);
    FirstAppearanceNumbering out;
    out.representatives.resize(categories);
    out.final_codes.resize(offsets.back());
    const std::uint64_t null_row = first_null_row.value_or(rows);

    // The rows are cut into short pieces; a piece's share of each run is found
    // by binary search, so every piece knows the position of its first category.
    // A piece then tags its rows in a small table and reads them in order.
    const std::uint64_t pieces = std::max<std::uint64_t>(8 * current_thread_count(), (rows >> 16) + 1);
    const std::uint64_t length = std::max<std::uint64_t>((rows + pieces - 1) / pieces, 1);
    const std::size_t run_count = runs.size();
    // bounds[p * S + s]: the first element of run s at or after piece p's first row.
    std::vector<std::uint64_t> bounds((pieces + 1) * run_count);
    std::vector<std::uint64_t> starts(pieces + 1, 0);
    for (std::uint64_t p = 0; p <= pieces; ++p) {
        const std::uint64_t row = std::min(rows, p * length);
        std::uint64_t before = null_row < row ? 1 : 0;
        for (std::size_t s = 0; s < run_count; ++s) {
            const auto at = std::lower_bound(runs[s].begin(), runs[s].end(), row) - runs[s].begin();
            bounds[p * run_count + s] = static_cast<std::uint64_t>(at);
            before += static_cast<std::uint64_t>(at);
        }
        starts[p] = before;
    }
    check_invariant(starts[pieces] == categories, "first rows must lie below the row count");

    // Tag g + 1 marks the first row of global code g (at most 0xFFFFFFFE); 0 none.
    tbb::enumerable_thread_specific<std::vector<std::uint32_t>> scratch;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, pieces, 1), [&](const auto& range) {
        auto& tags = scratch.local();
        for (std::uint64_t p = range.begin(); p != range.end(); ++p) {
            const std::uint64_t lo = std::min(rows, p * length), hi = std::min(rows, (p + 1) * length);
            tags.assign(hi - lo, 0);
            for (std::size_t s = 0; s < run_count; ++s) {
                const std::uint64_t* bound = bounds.data() + p * run_count + s;
                for (std::uint64_t i = bound[0]; i < bound[run_count]; ++i)
                    tags[runs[s][i] - lo] = offsets[s] + static_cast<std::uint32_t>(i) + 1;
            }
            std::uint64_t position = starts[p];
            for (std::uint64_t j = 0; j < hi - lo; ++j) {
                const std::uint32_t tag = tags[j];
                if (tag == 0 && lo + j != null_row) continue;
                out.representatives[position] = lo + j;
                if (tag == 0)
                    out.null_code = static_cast<std::uint32_t>(position);
                else
                    out.final_codes[tag - 1] = static_cast<std::uint32_t>(position);
                ++position;
            }
            check_invariant(position == starts[p + 1], "first rows must be distinct");
        }
    });
    return out;
}

}  // namespace korvane::factorize
