#include "grouping/run_boundaries.hpp"

#include <algorithm>
#include <type_traits>
#include <vector>

#include <tbb/parallel_for.h>

namespace korvane {

namespace {

constexpr std::size_t kPairsPerStretch = 1 << 16;
constexpr std::size_t kBlock = 64;

}  // namespace

template <class T>
RunBoundaries value_run_boundaries(std::span<const T> values) {
    RunBoundaries runs;
    const std::size_t n = values.size();
    if (n == 0) return runs;
    // Each stretch of adjacent pairs collects its boundaries in increasing order;
    // joining the stretches in order gives all boundaries whatever the threads.
    const std::size_t pairs = n - 1;
    const std::size_t stretches = std::max<std::size_t>(1, (pairs + kPairsPerStretch - 1) / kPairsPerStretch);
    std::vector<std::vector<std::uint64_t>> found(stretches);
    tbb::parallel_for(std::size_t{0}, stretches, [&](std::size_t s) {
        const std::size_t end = std::min(pairs, (s + 1) * kPairsPerStretch);
        auto& mine = found[s];
        std::size_t j = s * kPairsPerStretch;
        // A branch-free test of a whole block (an OR of XORs, which vectorises)
        // skips the blocks without a boundary without looking at single pairs.
        using Bits = std::make_unsigned_t<T>;
        for (; j + kBlock <= end; j += kBlock) {
            Bits differs = 0;
            for (std::size_t k = j; k < j + kBlock; ++k)
                differs |= static_cast<Bits>(static_cast<Bits>(values[k]) ^ static_cast<Bits>(values[k + 1]));
            if (differs == 0) continue;
            // Branch-free collection: runs of a few rows would mispredict a branch.
            std::uint64_t block[kBlock];
            std::size_t count = 0;
            for (std::size_t k = j; k < j + kBlock; ++k) {
                block[count] = k + 1;
                count += values[k] != values[k + 1];
            }
            mine.insert(mine.end(), block, block + count);
        }
        for (; j < end; ++j)
            if (values[j] != values[j + 1]) mine.push_back(j + 1);
    });
    std::vector<std::size_t> offsets(stretches + 1, 0);
    for (std::size_t s = 0; s < stretches; ++s) offsets[s + 1] = offsets[s] + found[s].size();
    const std::size_t k = offsets[stretches];
    runs.starts.resize(k + 1);
    runs.ends.resize(k + 1);
    runs.starts[0] = 0;
    runs.ends[k] = n;
    tbb::parallel_for(std::size_t{0}, stretches, [&](std::size_t s) {
        std::copy(found[s].begin(), found[s].end(), runs.starts.begin() + 1 + offsets[s]);
        std::copy(found[s].begin(), found[s].end(), runs.ends.begin() + offsets[s]);
    });
    return runs;
}

template RunBoundaries value_run_boundaries(std::span<const std::int8_t>);
template RunBoundaries value_run_boundaries(std::span<const std::uint8_t>);
template RunBoundaries value_run_boundaries(std::span<const std::int16_t>);
template RunBoundaries value_run_boundaries(std::span<const std::uint16_t>);
template RunBoundaries value_run_boundaries(std::span<const std::int32_t>);
template RunBoundaries value_run_boundaries(std::span<const std::uint32_t>);
template RunBoundaries value_run_boundaries(std::span<const std::int64_t>);
template RunBoundaries value_run_boundaries(std::span<const std::uint64_t>);

}  // namespace korvane
