/*
 * Computes gravity-model trip probabilities in three forms: cumulative rows per origin for the
 * simulators (shared through the model's OriginCdfCache), one normalised row, and the full n x n
 * matrix. Each entry is the deterrence of the great-circle distance times the destination weight
 * times the origin weight. The origin's own entry and any non-finite entry become 0. Every sum
 * runs in a fixed order, either left to right or in fixed pieces combined pairwise, so results do
 * not depend on the thread count. The matrix path charges the memory budget first, fills mirrored
 * pairs through for_each_location_pair, then normalises globally or per row.
 */
#include "models/od.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "models/pair_tiles.hpp"
#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane::models {

namespace {

// The full matrix keeps its own variant of the distance: radians first, then the
// differences, on a sphere of 6371.01 km.
constexpr double kGravityMatrixEarthRadiusKm = 6371.01;

// An infinite or NaN entry, such as pow(0, negative) giving infinity, counts as 0 so that one
// location cannot spoil its row's total.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Runs serially and is used once per model for each of the two relevance exponents.
std::vector<double> powers(std::span<const double> values, double exponent) {
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = std::pow(values[i], exponent);
    return out;
}

// Divides by the left-to-right total, or makes the row uniform when the total is 0.
void normalise_or_uniform(std::vector<double>& v) {
    // Starting from -0.0, the additive identity, and adding in index order makes the total depend
    // only on the values, never on scheduling.
    double total = -0.0;
    for (const double x : v) total += x;
    if (total != 0.0) {
        for (double& x : v) x = x / total;
    } else {
        // For example, a row of 4 zeros becomes 0.25 in each entry. An empty row skips the loop,
        // so 1/0 is computed but never stored.
        const double uniform = 1.0 / static_cast<double>(v.size());
        for (double& x : v) x = uniform;
    }
}

// Destinations per task of one origin row.
constexpr std::size_t kRowPiece = 1024;

// Below this many values a slice is one piece; above, pieces of this size.
constexpr std::size_t kSumPiece = 1 << 14;

// Pairwise combination of partial sums in slice order: a fixed binary tree.
double combine_pairwise(std::span<const double> partials) {
    // The tree depends only on the count. Five partials combine as (p0+p1) + (p2+(p3+p4)). Needs
    // at least one partial, and callers pass two or more.
    if (partials.size() == 1) return partials[0];
    const std::size_t half = partials.size() / 2;
    return combine_pairwise(partials.first(half)) + combine_pairwise(partials.subspan(half));
}

}  // namespace

DeterrenceKind deterrence_kind(std::string_view deterrence_type) {
    return deterrence_type == "exponential" ? DeterrenceKind::Exponential : DeterrenceKind::PowerLaw;
}

// For the power law, a distance of 0 with a negative argument yields infinity, which every caller
// turns into 0 through finite_or_zero.
double deterrence(DeterrenceKind kind, double distance_km, double deterrence_arg) {
    return kind == DeterrenceKind::Exponential ? std::exp((-distance_km) * deterrence_arg)
                                               : std::pow(distance_km, deterrence_arg);
}

// Removes the entry of an origin whose computation threw, so a later call computes it again. The
// slot comparison prevents removing a newer entry that replaced the failed one after an eviction.
void OriginCdfCache::forget_failed(std::uint64_t origin, const Slot* slot) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(origin);
    if (it == entries_.end() || it->second.slot.get() != slot) return;
    recency_.erase(it->second.recency);
    entries_.erase(it);
}

GravityModel build_gravity_model(std::span<const double> latitudes, std::span<const double> longitudes,
                                 std::span<const double> relevances, std::string_view deterrence_type,
                                 double deterrence_arg, double origin_exp, double destination_exp,
                                 std::size_t cache_capacity) {
    // The relevance powers are taken once here, so each row only reads weights instead of calling
    // pow for every entry.
    return GravityModel{latitudes,
                        longitudes,
                        cosines_of_latitudes(latitudes),
                        powers(relevances, destination_exp),
                        powers(relevances, origin_exp),
                        deterrence_kind(deterrence_type),
                        deterrence_arg,
                        OriginCdfCache(cache_capacity)};
}

std::vector<double> compute_origin_cdf_row(const GravityModel& model, std::uint64_t origin) {
    const std::size_t n = model.destination_weights.size();
    check_invariant(origin < n, "gravity origin outside the locations");
    const double w_o = model.origin_weights[origin];
    const double lat_o = model.latitudes[origin], lng_o = model.longitudes[origin];
    const double cos_o = model.cos_latitudes[origin];
    std::vector<double> v(n);
    // The entries in parallel (each is independent); the sums below stay in index order.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kRowPiece), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) {
            // No trip from a location to itself: the origin's entry is 0 before normalisation.
            if (j == origin) {
                v[j] = 0.0;
                continue;
            }
            const double d = haversine_km_with_cosines(lat_o, lng_o, cos_o, model.latitudes[j], model.longitudes[j],
                                                       model.cos_latitudes[j]);
            // Multiplying as (f * destination) * origin gives the same bits as gravity_od_value's
            // origin * (destination * f), because each product of two operands commutes exactly.
            v[j] =
                finite_or_zero((deterrence(model.kind, d, model.deterrence_arg) * model.destination_weights[j]) * w_o);
        }
    });
    normalise_or_uniform(v);
    double acc = 0.0;
    // Turns the normalised row into a running sum in index order, for example [0, 0.25, 0.75] into
    // [0, 0.25, 1.0]. Rounding can leave the last value slightly off 1.
    for (double& x : v) x = acc = acc + x;
    return v;
}

CdfRow origin_cdf_row(const GravityModel& model, std::uint64_t origin) {
    // On a miss, the lambda runs at most once per cached slot, and concurrent callers for the same
    // origin receive that same row.
    return model.cache.get_or_compute(origin, [&] {
        return std::make_shared<const std::vector<double>>(compute_origin_cdf_row(model, origin));
    });
}

double gravity_od_value(std::uint64_t origin, std::uint64_t j, std::span<const double> latitudes,
                        std::span<const double> longitudes, std::span<const double> relevances,
                        DeterrenceKind kind, double deterrence_arg, double origin_exp, double destination_exp) {
    // Indices are not checked here. gravity_od_probabilities validates the origin, and j comes
    // from its loop over 0..n-1.
    if (j == origin) return 0.0;
    const double d = haversine_km(latitudes[origin], longitudes[origin], latitudes[j], longitudes[j]);
    const double f = deterrence(kind, d, deterrence_arg);
    return finite_or_zero(std::pow(relevances[origin], origin_exp) * (std::pow(relevances[j], destination_exp) * f));
}

std::vector<double> gravity_od_probabilities(std::uint64_t origin, std::span<const double> latitudes,
                                             std::span<const double> longitudes,
                                             std::span<const double> relevances, std::string_view deterrence_type,
                                             double deterrence_arg, double origin_exp, double destination_exp) {
    // The checks run in this order, so mismatched relevances are reported before mismatched
    // latitudes or a bad origin.
    check_same_length_as_coordinates(relevances.size(), longitudes.size(), "relevances");
    check_same_length_as_coordinates(latitudes.size(), longitudes.size(), "latitudes");
    const std::size_t n = longitudes.size();
    if (origin >= n) throw InvalidInput("origin must be within coordinate bounds");
    const DeterrenceKind kind = deterrence_kind(deterrence_type);
    std::vector<double> v(n);
    // Each entry depends only on its own j, so chunks of 2048 can run in any order without
    // changing the result.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048), [&](const auto& r) {
        for (std::size_t j = r.begin(); j != r.end(); ++j)
            v[j] = gravity_od_value(origin, j, latitudes, longitudes, relevances, kind, deterrence_arg, origin_exp,
                                    destination_exp);
    });
    normalise_or_uniform(v);
    return v;
}

double sum_f64_parallel(std::span<const double> values) {
    // A slice of up to 16384 values is summed serially, so short rows start no parallel work.
    if (values.size() <= kSumPiece) {
        double s = -0.0;
        for (const double x : values) s += x;
        return s;
    }
    // For example, 40000 values give 3 pieces of 16384, 16384 and 7232. The min below trims the
    // last piece.
    const std::size_t pieces = (values.size() + kSumPiece - 1) / kSumPiece;
    std::vector<double> partials(pieces);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) {
            const auto piece = values.subspan(p * kSumPiece, std::min(kSumPiece, values.size() - p * kSumPiece));
            double s = -0.0;
            for (const double x : piece) s += x;
            partials[p] = s;
        }
    });
    return combine_pairwise(partials);
}

void normalise_gravity_rows(std::span<double> matrix, std::size_t n, std::span<const double> tot_outflows,
                            bool flows) {
    // Rows are spread one per task, and a row longer than kSumPiece also sums its pieces in
    // parallel.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const auto row = matrix.subspan(i * n, n);
            const double s = sum_f64_parallel(row);
            if (s != 0.0) {
                if (flows) {
                    for (double& x : row) x = (x / s) * tot_outflows[i];
                } else {
                    for (double& x : row) x = x / s;
                }
            } else {
                // Unlike normalise_or_uniform, a zero-sum row stays all zero here instead of
                // becoming uniform.
                for (double& x : row) x = 0.0;
            }
        }
    });
}

UninitVector<double> gravity_matrix(std::span<const double> latitudes, std::span<const double> longitudes,
                                    std::span<const double> relevances, std::span<const double> tot_outflows,
                                    std::string_view deterrence_type, double deterrence_arg, double origin_exp,
                                    double destination_exp, std::string_view gravity_type,
                                    std::string_view out_format) {
    check_same_length_as_coordinates(relevances.size(), longitudes.size(), "relevances");
    check_same_length_as_coordinates(tot_outflows.size(), longitudes.size(), "tot_outflows");
    check_same_length_as_coordinates(latitudes.size(), longitudes.size(), "latitudes");
    const std::size_t n = longitudes.size();
    // n x n entries: a matrix the machine cannot hold is refused before it is allocated.
    MemoryBudget().charge(checked_mul(n, n), sizeof(double), "entries");
    // If n*n overflows, checked_mul in the charge above has already thrown before this allocation.
    UninitVector<double> matrix(checked_mul(n, n));
    // With no locations, the empty matrix is returned before any per-location work.
    if (n == 0) return matrix;

    const DeterrenceKind kind = deterrence_kind(deterrence_type);
    // Radians, cosines and relevance powers are computed once per location, so each pair reuses
    // them instead of recomputing per entry.
    std::vector<double> phi(n), lambda(n), cos_phi(n), origin_weights(n), destination_weights(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            phi[i] = latitudes[i] * kDegreesToRadians;
            lambda[i] = longitudes[i] * kDegreesToRadians;
            cos_phi[i] = std::cos(phi[i]);
            origin_weights[i] = std::pow(relevances[i], origin_exp);
            destination_weights[i] = std::pow(relevances[i], destination_exp);
        }
    });

    // The distance and the deterrence are symmetric in i and j (bit for bit), so
    // one evaluation fills both entries of a pair.
    for_each_location_pair(n, [&](std::size_t i, std::size_t j) {
        if (i == j) {
            matrix[i * n + i] = 0.0;
            return;
        }
        const double s1 = std::sin((phi[i] - phi[j]) * 0.5);
        const double c = cos_phi[j] * cos_phi[i];
        const double s2 = std::sin(0.5 * (lambda[i] - lambda[j]));
        // This is the haversine term sin²(Δφ/2) + cos φi cos φj sin²(Δλ/2). The clamp keeps asin
        // and sqrt in range against rounding.
        const double a = clamp_haversine_term((s2 * s2) * c + s1 * s1);
        const double f = deterrence(kind, (std::asin(std::sqrt(a)) * 2.0) * kGravityMatrixEarthRadiusKm, deterrence_arg);
        // The two directions share the distance and f and differ only in which location supplies
        // the origin weight and which the destination weight.
        matrix[i * n + j] = finite_or_zero((f * destination_weights[j]) * origin_weights[i]);
        matrix[j * n + i] = finite_or_zero((f * destination_weights[i]) * origin_weights[j]);
    });

    const bool flows = out_format == "flows";
    const std::span<double> values(matrix.data(), matrix.size());
    // Only the exact text "globally constrained" takes this path. Any other value normalises per
    // row.
    if (gravity_type == "globally constrained") {
        const double total = sum_f64_parallel(values);
        // Outflows are summed only when flows are requested, and with the same deterministic sum
        // as the matrix.
        const double outflow = flows ? sum_f64_parallel(tot_outflows) : 0.0;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), 1 << 14), [&](const auto& r) {
            for (std::size_t k = r.begin(); k != r.end(); ++k) {
                double x = values[k];
                // When the total is 0, entries keep their values. For flows, each entry's share of
                // the total is then multiplied by the summed outflow.
                if (total != 0.0) x = x / total;
                if (flows) x = outflow * x;
                values[k] = x;
            }
        });
    } else {
        normalise_gravity_rows(values, n, tot_outflows, flows);
    }
    return matrix;
}

}  // namespace korvane::models
