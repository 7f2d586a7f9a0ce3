// The edge classification of contact data: every contact pair's weight and
// topological overlap compared with thresholds read from null-model replicas.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "social/event_graphs.hpp"
#include "social/recast_null_model.hpp"

namespace korvane {

// The contact events with the options of the classification.
struct RecastInput {
    std::uint64_t node_count = 0;
    std::span<const std::uint32_t> users;
    std::span<const std::uint32_t> locations;
    std::span<const std::int64_t> starts_ms;
    std::span<const std::int64_t> ends_ms;
    std::int64_t min_contact_ms = 0;
    double p_rnd = 0.0;
    std::uint64_t replicas = 0;
    std::uint64_t seed = 0;
};

// One entry per distinct contact pair, ascending by (edge_from, edge_to).
// Both thresholds are 1.0 when there is no contact or no null value.
struct RecastClassification {
    std::vector<std::uint32_t> edge_from;
    std::vector<std::uint32_t> edge_to;
    std::vector<float> weight;
    std::vector<float> overlap;
    std::vector<std::uint8_t> edge_class;
    double weight_threshold = 1.0;
    double overlap_threshold = 1.0;
    std::uint64_t window_count = 0;
};

// validate_contact_events on the input (InvalidInput with its message).
void validate_recast_input(const RecastInput& input);

// The windows of the events' contact graphs that hold an edge, with the node
// ids checked against node_count once there is an edge: InvalidInput
// "node_count must be smaller than 2**32", then "edge endpoints must be
// smaller than node_count".
ContactWindows recast_contact_windows_checked(const RecastInput& input, MemoryBudget& budget);

// Validates, builds the contact graphs, aggregates them, measures overlaps,
// runs the replicas through `worker` (run_null_replicas) and classifies;
// timing lines per stage when profiling is on.
RecastClassification recast_classify_core(const RecastInput& input, const NullWorker& worker = recast_null_worker);

}  // namespace korvane
