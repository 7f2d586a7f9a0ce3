// The gravity model: the probability of travelling from an origin to each
// destination, proportional to a deterrence function of their great-circle
// distance times powers of the destination's and the origin's relevance.
//
// The simulators explore through one GravityModel per call, whose cumulative
// origin rows are computed on first use and shared through a bounded
// concurrent cache; the Python functions expose the full matrix and single rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/collaborative_call_once.h>

#include "utils/uninitialized.hpp"

namespace korvane::models {

// Exactly "exponential" selects exp(-d * arg); every other text a power law d ^ arg.
enum class DeterrenceKind { Exponential, PowerLaw };

DeterrenceKind deterrence_kind(std::string_view deterrence_type);

double deterrence(DeterrenceKind kind, double distance_km, double deterrence_arg);

// A shared, immutable cumulative row; holders keep it valid after eviction.
using CdfRow = std::shared_ptr<const std::vector<double>>;

// A bounded concurrent map from origin to its cumulative row with
// get-or-compute semantics: concurrent misses for one origin are coalesced (one
// caller computes, the others join that computation's parallel work and then
// share its row); misses for different origins compute in parallel. Beyond
// capacity the least recently used entry is dropped. A row's bits never depend
// on the cache's state.
class OriginCdfCache {
public:
    static constexpr std::size_t kDefaultCapacity = 2000;

    explicit OriginCdfCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    template <class Compute>
    CdfRow get_or_compute(std::uint64_t origin, Compute&& compute);

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::size_t capacity() const { return capacity_; }

private:
    // One origin's row, filled once; callers hold the slot while they wait, so
    // an eviction meanwhile does not pull it from under them.
    struct Slot {
        tbb::collaborative_once_flag once;
        CdfRow row;
    };
    struct Entry {
        std::shared_ptr<Slot> slot;
        std::list<std::uint64_t>::iterator recency;
    };

    void forget_failed(std::uint64_t origin, const Slot* slot);

    std::size_t capacity_;
    mutable std::mutex mutex_;
    boost::unordered_flat_map<std::uint64_t, Entry> entries_;
    std::list<std::uint64_t> recency_;  // most recently used first
};

// The per-call model. Borrows the coordinate columns, owns the weights and the cache.
struct GravityModel {
    std::span<const double> latitudes;
    std::span<const double> longitudes;
    std::vector<double> cos_latitudes;        // cos(latitude * kDegreesToRadians), once per location
    std::vector<double> destination_weights;  // relevance ^ destination_exp
    std::vector<double> origin_weights;       // relevance ^ origin_exp
    DeterrenceKind kind;
    double deterrence_arg;
    mutable OriginCdfCache cache;
};

// Validates nothing: the three columns must be equally long.
GravityModel build_gravity_model(std::span<const double> latitudes, std::span<const double> longitudes,
                                 std::span<const double> relevances, std::string_view deterrence_type,
                                 double deterrence_arg, double origin_exp, double destination_exp,
                                 std::size_t cache_capacity = OriginCdfCache::kDefaultCapacity);

// The cumulative destination probabilities of `origin` (< n): entries
// (f(d) * destination weight) * origin weight, the origin's own 0 and
// non-finite ones 0, normalised by their left-to-right total (uniform 1/n when
// the total is 0 or NaN), then summed up running. The last entry is not forced to 1.
std::vector<double> compute_origin_cdf_row(const GravityModel& model, std::uint64_t origin);

// compute_origin_cdf_row through the model's cache. Draws nothing.
CdfRow origin_cdf_row(const GravityModel& model, std::uint64_t origin);

// One unnormalised entry with the relevance powers taken on the spot; bit for
// bit the entry compute_origin_cdf_row normalises.
double gravity_od_value(std::uint64_t origin, std::uint64_t j, std::span<const double> latitudes,
                        std::span<const double> longitudes, std::span<const double> relevances,
                        DeterrenceKind kind, double deterrence_arg, double origin_exp, double destination_exp);

// The normalised probabilities of one origin (gravity_od_value over all
// destinations, divided by their left-to-right total, uniform 1/n when that is
// 0 or NaN). Throws InvalidInput for unequal lengths or an origin out of bounds.
std::vector<double> gravity_od_probabilities(std::uint64_t origin, std::span<const double> latitudes,
                                             std::span<const double> longitudes,
                                             std::span<const double> relevances, std::string_view deterrence_type,
                                             double deterrence_arg, double origin_exp, double destination_exp);

// The n x n matrix, row-major (row = origin), normalised per origin or, for
// exactly "globally constrained", over the whole matrix; exactly "flows" scales
// into flows by tot_outflows. Distances on a sphere of 6371.01 km. Throws
// InvalidInput for unequal lengths, MemoryError-kind errors for n x n overflow
// or n x n doubles beyond the memory budget (charged before the allocation).
UninitVector<double> gravity_matrix(std::span<const double> latitudes, std::span<const double> longitudes,
                                    std::span<const double> relevances, std::span<const double> tot_outflows,
                                    std::string_view deterrence_type, double deterrence_arg, double origin_exp,
                                    double destination_exp, std::string_view gravity_type,
                                    std::string_view out_format);

// Each row divided by its sum (times tot_outflows[i] when `flows`); a row whose
// sum is 0 becomes all zero. Rows in parallel.
void normalise_gravity_rows(std::span<double> matrix, std::size_t n, std::span<const double> tot_outflows,
                            bool flows);

// Sum of a slice over fixed pieces: each piece added left to right from -0.0,
// the partial sums combined pairwise in slice order. The pieces depend only on
// the length, so the total is the same for every thread count.
double sum_f64_parallel(std::span<const double> values);

template <class Compute>
CdfRow OriginCdfCache::get_or_compute(std::uint64_t origin, Compute&& compute) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = entries_.find(origin); it != entries_.end()) {
            recency_.splice(recency_.begin(), recency_, it->second.recency);
            slot = it->second.slot;
        } else {
            slot = std::make_shared<Slot>();
            recency_.push_front(origin);
            try {
                entries_.emplace(origin, Entry{slot, recency_.begin()});
            } catch (...) {
                recency_.pop_front();
                throw;
            }
            while (entries_.size() > capacity_) {
                entries_.erase(recency_.back());
                recency_.pop_back();
            }
        }
    }
    try {
        // The first caller computes; callers arriving meanwhile work on its
        // parallel parts instead of idling, then read the same row.
        tbb::collaborative_call_once(slot->once, [&] { slot->row = compute(); });
    } catch (...) {
        forget_failed(origin, slot.get());
        throw;
    }
    return slot->row;
}

}  // namespace korvane::models
