// The classification again, by the direct road, with the evidence behind it:
// every null value of every replica, and how clustering builds up window by
// window in the observed data and in the replicas, over all edges and over the
// edges of class 3.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "social/event_graphs.hpp"
#include "social/recast_classify.hpp"

namespace korvane {

struct RecastValidation {
    RecastClassification classification;
    // All replicas together, each list sorted ascending on its own.
    std::vector<float> null_weights;
    std::vector<float> null_overlaps;
    std::vector<double> observed_profile;
    std::vector<double> replica_profile_mean;
    std::vector<double> replica_profile_std;
    std::vector<double> observed_class3_profile;
    std::vector<double> replica_class3_profile_mean;
    std::vector<double> replica_class3_profile_std;
    EventGraphsCsr observed;
};

// Replica r's window w is the T-RND sample of observed window w for replica r
// (the same graph run_null_replicas draws); window starts copied. All
// replicas x windows samples are drawn in one parallel pass; the caller
// charges the replicas' windows before.
std::vector<EventGraphs> sample_replica_event_graphs(std::uint64_t node_count, const EventGraphs& observed,
                                                     std::uint64_t replicas, std::uint64_t seed);

// The replica's weighted edges (count over its windows / max(W, 1)) and their
// overlaps in its aggregate graph, both in edge order; computed on the calling
// task.
std::pair<std::vector<float>, std::vector<float>> replica_null_distributions(std::uint64_t node_count,
                                                                              const EventGraphs& replica);

RecastValidation recast_validate_core(const RecastInput& input);

}  // namespace korvane
