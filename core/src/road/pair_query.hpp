// Batches of (from, to) node pairs answered against one prepared network:
// the cutting of the pairs into chunks and the answer to one pair, shared by
// distances, routes and edge flows.
#pragma once

#include <cstdint>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "road/road_graph.hpp"

namespace korvane::road {

// Pairs per chunk: about four chunks per thread of the pool, but never so many
// that the chunks in flight hold much memory (a chunk's routes are kept until
// it is collected).
std::size_t pair_chunk_size(std::size_t pairs);

// The least-weight path of one pair into `edges` (indices of kept edges in
// path order; empty when from equals to). False, with `edges` empty, when an
// id is negative, an id lies at or beyond the hierarchy's node count, or no
// path leads from `from` to `to`.
bool query_pair(ch::PathCalculator& calculator, std::int64_t from, std::int64_t to, std::vector<std::uint32_t>& edges);

// Answers the pairs 0 .. n - 1 chunk by chunk on the pool:
// answer(begin, end, calculator, result) runs on the chunks in parallel, each
// worker with its own path calculator, and fills a Result; collect(begin,
// end, result) then receives the chunks one at a time, in chunk order. Only a
// few chunks are in flight at once.
template <class Result, class Answer, class Collect>
void answer_pair_chunks(const RoadGraph& graph, std::size_t n, Answer&& answer, Collect&& collect) {
    if (n == 0) return;
    const std::size_t size = pair_chunk_size(n);
    const std::size_t chunks = (n + size - 1) / size;
    const auto tokens = static_cast<std::size_t>(2 * std::max(1, tbb::this_task_arena::max_concurrency()));
    // The last stage finishes chunks in order, so while chunk c is in flight
    // chunk c + tokens has not started: slot c % tokens is free for it.
    std::vector<Result> slots(tokens);
    tbb::enumerable_thread_specific<ch::PathCalculator> calculators(
        [&] { return ch::PathCalculator(graph.hierarchy); });
    std::size_t next = 0;
    auto bounds = [&](std::size_t c) { return std::pair(c * size, std::min(n, (c + 1) * size)); };
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& control) -> std::size_t {
                                                if (next == chunks) control.stop();
                                                return next++;
                                            }) &
            tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                       [&](std::size_t c) {
                                                           const auto [begin, end] = bounds(c);
                                                           answer(begin, end, calculators.local(), slots[c % tokens]);
                                                           return c;
                                                       }) &
            tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t c) {
                const auto [begin, end] = bounds(c);
                collect(begin, end, slots[c % tokens]);
            }));
}

}  // namespace korvane::road
