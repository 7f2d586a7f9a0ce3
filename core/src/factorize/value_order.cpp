/*
 * Relabels codes in place through a table and checks every code against the table's size. Short
 * spans, or a pool of one thread, take one serial pass. Longer spans are split into blocks of
 * about 16,384 rows, and each block is relabelled on its own on the pool.
 */
#include "factorize/value_order.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace korvane::factorize {

namespace {

void relabel_range(std::span<std::uint32_t> codes, std::span<const std::uint32_t> table) {
    for (auto& c : codes) {
        check_invariant(c < table.size(), "code outside the relabelling table");
        c = table[c];
    }
}

}  // namespace

void relabel_codes(std::span<std::uint32_t> codes, std::span<const std::uint32_t> table) {
    if (codes.size() < kParallelRows || current_thread_count() < 2) return relabel_range(codes, table);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), 16384), [&](const auto& range) {
        relabel_range(codes.subspan(range.begin(), range.size()), table);
    });
}

}  // namespace korvane::factorize
