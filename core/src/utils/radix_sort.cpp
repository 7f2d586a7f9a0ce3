/*
 * Sorts unsigned 64-bit keys ascending with a stable least-significant-digit radix sort, 8 bits
 * per pass, over only the bit width of the OR of all keys. Each pass counts digits per chunk in
 * parallel, turns those counts into per-chunk write offsets in the same table, then scatters the
 * chunks in parallel. The keys move back and forth between the caller's span and one scratch
 * buffer. A pass in which a single digit covers every key is skipped, and a result left in scratch
 * is copied back at the end.
 */
#include "utils/radix_sort.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

namespace korvane {

namespace {

constexpr unsigned kDigitBits = 8;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr std::size_t kMinChunk = 1 << 15;

}  // namespace

void parallel_radix_sort(std::span<std::uint64_t> keys) {
    const std::size_t n = keys.size();
    if (n < 2) return;
    // OR of all keys: digit positions above its highest set bit are zero everywhere and need no
    // pass. An OR of 0x1FF gives bits = 9, so there are passes at shifts 0 and 8. All-zero keys
    // give bits = 0 and no pass at all.
    const std::uint64_t any_bits = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, kMinChunk), std::uint64_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) acc |= keys[i];
            return acc;
        },
        [](std::uint64_t a, std::uint64_t b) { return a | b; });
    const unsigned bits = static_cast<unsigned>(std::bit_width(any_bits));

    const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    // About one chunk per kMinChunk keys, capped at four per arena thread. For example, n = 100000
    // gives 3 chunks of 33334, the last holding 33332. With larger counts, trailing chunks may
    // start past n and stay empty.
    const std::size_t chunks = std::clamp<std::size_t>(n / kMinChunk, 1, 4 * threads);
    const std::size_t chunk_length = (n + chunks - 1) / chunks;
    // Scratch needs no initial values: every pass writes each slot before it is read.
    std::unique_ptr<std::uint64_t[]> scratch(new std::uint64_t[n]);
    std::span<std::uint64_t> from = keys, to(scratch.get(), n);
    // Row c first holds chunk c's 256 digit counts, then is overwritten with that chunk's next
    // write position for each digit.
    std::vector<std::size_t> positions(chunks * kBuckets);

    for (unsigned shift = 0; shift < bits; shift += kDigitBits) {
        auto digit = [shift](std::uint64_t k) { return static_cast<std::size_t>((k >> shift) & (kBuckets - 1)); };
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
            std::size_t* count = positions.data() + c * kBuckets;
            std::fill(count, count + kBuckets, 0);
            for (std::size_t i = c * chunk_length, end = std::min(n, i + chunk_length); i < end; ++i)
                ++count[digit(from[i])];
        });
        // Digit-major, chunk-minor offsets keep equal digits in input order.
        std::size_t offset = 0;
        bool one_bucket = false;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::size_t before = offset;
            for (std::size_t c = 0; c < chunks; ++c) {
                const std::size_t count = positions[c * kBuckets + b];
                positions[c * kBuckets + b] = offset;
                offset += count;
            }
            one_bucket = one_bucket || offset - before == n;
        }
        if (one_bucket) continue;  // every key has this digit: the pass would move nothing
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
            std::size_t* next = positions.data() + c * kBuckets;
            // Each chunk advances only its own row, and the offsets give every chunk disjoint
            // target ranges, so no two chunks write the same slot.
            for (std::size_t i = c * chunk_length, end = std::min(n, i + chunk_length); i < end; ++i)
                to[next[digit(from[i])]++] = from[i];
        });
        std::swap(from, to);
    }
    // An odd number of passes that were not skipped leaves the sorted keys in scratch.
    if (from.data() != keys.data())
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kMinChunk), [&](const tbb::blocked_range<std::size_t>& r) {
            std::copy(from.begin() + r.begin(), from.begin() + r.end(), keys.begin() + r.begin());
        });
}

}  // namespace korvane
