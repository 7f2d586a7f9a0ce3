#include "models/shared.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace korvane::models {

AgentSeeds derive_agent_seed(std::uint64_t master_seed, std::uint64_t agent_index) {
    const std::uint64_t key = ((agent_index + 1) * kGoldenGamma) ^ master_seed;
    return {splitmix64_finalize(key), splitmix64_finalize(key ^ 0xbf58476d1ce4e5b9ULL)};
}

std::uint64_t agent_start_location(std::optional<std::span<const std::int64_t>> starting_locs,
                                   std::uint64_t agent_index, std::uint64_t n,
                                   std::uint64_t start_location_seed) {
    if (starting_locs && agent_index < starting_locs->size()) {
        const std::int64_t s = (*starting_locs)[agent_index];
        return std::min(n - 1, static_cast<std::uint64_t>(std::max<std::int64_t>(s, 0)));
    }
    Xoshiro256pp g(start_location_seed);
    return uniform_index_below(g, n);
}

std::uint64_t sample_index_from_cdf(Xoshiro256pp& g, std::span<const double> row) {
    const std::size_t n = row.size();
    if (n == 0) return 0;
    const double total = row[n - 1];
    if (!(total > 0.0 && std::isfinite(total))) return uniform_index_below(g, n);
    const double target = total * uniform_unit_f64(g);
    const auto below = [target](double x) { return std::isfinite(x) && x < target; };
    std::size_t base = 0, size = n;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (below(row[mid])) base = mid;
        size -= half;
    }
    const std::size_t result = below(row[base]) ? base + 1 : base;
    return std::min(result, n - 1);
}

double sample_waiting_time_hours(Xoshiro256pp& g, double xmin, double rate, double exponent) {
    const double scale = 1.0 / rate;
    for (;;) {
        const double u1 = uniform_unit_f64(g);
        const double u2 = uniform_unit_f64(g);
        const double t = xmin - std::log(1.0 - u1) * scale;
        if (std::pow(t / xmin, -exponent) > u2) return t;
    }
}

void check_waiting_time_parameters(double xmin, const char* xmin_name, double rate, const char* rate_name,
                                   double exponent, const char* exponent_name) {
    if (!(xmin > 0.0 && std::isfinite(xmin)))
        throw InvalidInput(fmt::format("{} must be positive and finite", xmin_name));
    if (!(rate > 0.0 && std::isfinite(rate)))
        throw InvalidInput(fmt::format("{} must be positive and finite", rate_name));
    // A subnormal rate has an infinite scale: every draw but u1 = 0 would be infinite.
    if (!std::isfinite(1.0 / rate))
        throw InvalidInput(fmt::format("{} is too small: its reciprocal overflows", rate_name));
    if (!std::isfinite(exponent)) throw InvalidInput(fmt::format("{} must be finite", exponent_name));
}

std::vector<double> truncated_power_law_samples(double xmin, double alpha, double lambda, std::uint64_t n,
                                                std::uint64_t seed) {
    check_waiting_time_parameters(xmin, "xmin", lambda, "lambda_", alpha, "alpha");
    Xoshiro256pp g(seed);
    std::vector<double> values;
    values.reserve(n);
    for (std::uint64_t k = 0; k < n; ++k) values.push_back(sample_waiting_time_hours(g, xmin, lambda, alpha));
    return values;
}

void check_same_length_as_coordinates(std::size_t length, std::size_t reference, const char* name) {
    if (length != reference)
        throw InvalidInput(fmt::format("{} must have the same length as the coordinate arrays", name));
}

AgentVisitState new_agent_visit_state(std::uint64_t n, std::int64_t next_event_ts, std::size_t visited_capacity) {
    AgentVisitState state;
    state.visited.reserve(visited_capacity);
    state.visit_counts.assign(n, 0);
    state.next_event_ts = next_event_ts;
    return state;
}

}  // namespace korvane::models
