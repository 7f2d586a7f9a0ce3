/*
 * Checks the column inputs of the contact-event functions before any work is done, throwing
 * InvalidInput at the first failure. Both public validators run the shared length and
 * min_contact_ms check first and the per-row time checks last. validate_contact_events puts its
 * p_rnd and replicas checks between the two, so a bad option is reported before any bad row.
 */
#include "social/contact_events.hpp"

#include "utils/errors.hpp"

namespace korvane {

namespace {

void check_lengths_and_min_contact(std::size_t users, std::size_t locations, std::size_t starts, std::size_t ends,
                                   std::int64_t min_contact_ms) {
    if (locations != users || starts != users || ends != users) {
        throw InvalidInput("users, locations, starts_ms and ends_ms must have the same length");
    }
    if (min_contact_ms <= 0) throw InvalidInput("min_contact_ms must be positive");
}

void check_rows(std::span<const std::int64_t> starts_ms, std::span<const std::int64_t> ends_ms) {
    const std::size_t n = starts_ms.size();
    for (std::size_t i = 0; i < n; ++i) {
        // This pass covers every row before the range pass starts, so an end before its start in
        // any row is reported ahead of an out-of-range time in an earlier row.
        if (ends_ms[i] < starts_ms[i]) throw InvalidInput("ends_ms must be >= starts_ms");
    }
    for (std::size_t i = 0; i < n; ++i) {
        // With end >= start already known for every row, bounding starts from below and ends from
        // above keeps both times of each row inside the bounds.
        if (starts_ms[i] < kLowestEventMs || ends_ms[i] > kHighestEventMs) {
            throw InvalidInput("starts_ms and ends_ms must lie at least one day inside the int64 range");
        }
    }
}

}  // namespace

void validate_event_graph_input(std::size_t users, std::size_t locations, std::span<const std::int64_t> starts_ms,
                                std::span<const std::int64_t> ends_ms, std::int64_t min_contact_ms) {
    check_lengths_and_min_contact(users, locations, starts_ms.size(), ends_ms.size(), min_contact_ms);
    check_rows(starts_ms, ends_ms);
}

void validate_contact_events(std::size_t users, std::size_t locations, std::span<const std::int64_t> starts_ms,
                             std::span<const std::int64_t> ends_ms, std::int64_t min_contact_ms, double p_rnd,
                             std::uint64_t replicas) {
    check_lengths_and_min_contact(users, locations, starts_ms.size(), ends_ms.size(), min_contact_ms);
    // The test is written as a negated range so that NaN, which fails both comparisons, is
    // rejected.
    if (!(p_rnd >= 0.0 && p_rnd <= 1.0)) throw InvalidInput("p_rnd must be between 0 and 1");
    if (replicas < 1) throw InvalidInput("replicas must be at least 1");
    check_rows(starts_ms, ends_ms);
}

}  // namespace korvane
