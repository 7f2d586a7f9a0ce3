#include "preprocessing/clustering.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/errors.hpp"
#include "utils/random.hpp"

namespace korvane::preprocessing {

namespace {

// Rows are handled in pieces. In row order there is one piece; on the pool the
// pieces have a size fixed by the row and cluster counts alone, so partial sums
// (and with them every result) never depend on the number of threads.
struct Pieces {
    std::size_t count = 1;
    std::size_t rows = 0;  // per piece; the last one may be shorter
    RowSchedule schedule = RowSchedule::in_order;

    std::size_t begin(std::size_t p) const { return p * rows; }
    std::size_t end(std::size_t p, std::size_t n) const { return std::min(n, (p + 1) * rows); }
};

constexpr std::size_t kPieceRows = std::size_t{1} << 14;
// Upper bound on the values held by the partial sums of all pieces together.
constexpr std::size_t kPartialValues = std::size_t{1} << 22;

Pieces plan_pieces(std::size_t n, std::size_t values_per_piece, RowSchedule schedule) {
    if (schedule == RowSchedule::in_order || n == 0) return {1, n, RowSchedule::in_order};
    std::size_t count = (n + kPieceRows - 1) / kPieceRows;
    count = std::min(count, std::max<std::size_t>(1, kPartialValues / std::max<std::size_t>(1, values_per_piece)));
    const std::size_t rows = (n + count - 1) / count;
    return {(n + rows - 1) / rows, rows, schedule};
}

// Calls f(piece, begin, end) for every piece: in turn, or on the pool.
template <class F>
void for_each_piece(const Pieces& pieces, std::size_t n, F&& f) {
    if (pieces.schedule == RowSchedule::in_order) {
        for (std::size_t p = 0; p < pieces.count; ++p) f(p, pieces.begin(p), pieces.end(p, n));
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t p = r.begin(); p != r.end(); ++p) f(p, pieces.begin(p), pieces.end(p, n));
    });
}

template <class T, std::size_t D>
Centre<T, D> row_of(const PointColumns<T, D>& x, std::size_t i) {
    Centre<T, D> c;
    for (std::size_t d = 0; d < D; ++d) c[d] = x[d][i];
    return c;
}

// (a0 - b0)^2 + (a1 - b1)^2 + ..., added left to right; a(d) and b(d) give
// coordinate d. Unrolled at compile time so that loops around it vectorise.
template <class T, std::size_t D, class A, class B>
inline T squared_distance_by(A&& a, B&& b) {
    const auto term = [&](std::size_t d) {
        const T e = a(d) - b(d);
        return e * e;
    };
    return [&]<std::size_t... d>(std::index_sequence<d...>) {
        T s = term(0);
        ((s += term(d + 1)), ...);
        return s;
    }(std::make_index_sequence<D - 1>{});
}

template <class T, std::size_t D, class Columns>
inline T squared_distance(const Columns& x, std::size_t i, const Centre<T, D>& c) {
    return squared_distance_by<T, D>([&](std::size_t d) { return x[d][i]; }, [&](std::size_t d) { return c[d]; });
}

template <class T, std::size_t D>
inline T squared_distance(const Centre<T, D>& a, const Centre<T, D>& b) {
    return squared_distance_by<T, D>([&](std::size_t d) { return a[d]; }, [&](std::size_t d) { return b[d]; });
}

// Rows gathered for a nearest-centre scan, their coordinates side by side, and
// the scan's results: the label, and the squared distances to the nearest
// centre and to the nearest of the others.
template <class T, std::size_t D>
struct RowBatch {
    static constexpr std::size_t kCapacity = 512;
    alignas(16) T coords[D][kCapacity];
    std::size_t row[kCapacity];
    std::uint32_t label[kCapacity];
    T nearest[kCapacity];
    T runner_up[kCapacity];
    std::size_t size = 0;

    void add(const PointColumns<T, D>& x, std::size_t i) {
        for (std::size_t d = 0; d < D; ++d) coords[d][size] = x[d][i];
        row[size++] = i;
    }
};

// The nearest centre of every row of the batch: the scan starts at +infinity
// and label 0 and moves only to a strictly nearer centre, so ties go to the
// lowest index and NaN distances never win. Rows are taken in vectors of 16
// bytes, centre by centre (the same IEEE operations per lane as one row at a
// time).
template <class T, std::size_t D>
void scan_nearest(RowBatch<T, D>& batch, std::span<const Centre<T, D>> centres) {
    using Lane = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
    typedef T Values __attribute__((vector_size(16)));
    typedef Lane Labels __attribute__((vector_size(16)));
    constexpr std::size_t kWidth = 16 / sizeof(T);
    constexpr std::size_t kVectors = RowBatch<T, D>::kCapacity / kWidth;
    const std::size_t vectors = (batch.size + kWidth - 1) / kWidth;
    for (std::size_t i = batch.size; i < vectors * kWidth; ++i) {
        for (std::size_t d = 0; d < D; ++d) batch.coords[d][i] = 0;  // padding, results unused
    }
    const T infinity = std::numeric_limits<T>::infinity();
    Values best[kVectors], second[kVectors];
    Labels label[kVectors];
    for (std::size_t v = 0; v < vectors; ++v) {
        best[v] = second[v] = Values{} + infinity;
        label[v] = Labels{};
    }
    for (std::size_t j = 0; j < centres.size(); ++j) {
        const Centre<T, D> c = centres[j];
        const Labels lj = Labels{} + static_cast<Lane>(j);
        for (std::size_t v = 0; v < vectors; ++v) {
            const Values s = squared_distance_by<Values, D>(
                [&](std::size_t d) {
                    Values xv;
                    std::memcpy(&xv, &batch.coords[d][v * kWidth], sizeof xv);
                    return xv;
                },
                [&](std::size_t d) { return c[d]; });
            const Labels nearer = s < best[v];
            second[v] = nearer ? best[v] : (s < second[v] ? s : second[v]);
            best[v] = nearer ? s : best[v];
            label[v] = nearer ? lj : label[v];
        }
    }
    for (std::size_t i = 0; i < batch.size; ++i) {
        batch.label[i] = static_cast<std::uint32_t>(label[i / kWidth][i % kWidth]);
        batch.nearest[i] = best[i / kWidth][i % kWidth];
        batch.runner_up[i] = second[i / kWidth][i % kWidth];
    }
}

// Distance bounds that let an assignment keep a row's label without a scan: an
// upper bound on the distance to the row's centre and a lower bound on the
// distance to every other centre. After the centres move by at most shift[j],
// the bounds widen by those shifts; a row whose upper bound stays below its
// lower bound has the same nearest centre as before. The bounds are widened by
// a margin of many units in the last place at every step, so that rounding
// never lets them cross: when they hold, the row's squared distance to its
// centre is strictly below the others as computed, and the scan would give
// the same label. Rows whose bounds cross are scanned in full.
template <class T>
struct DistanceBounds {
    static constexpr T kUp = 1 + 16 * std::numeric_limits<T>::epsilon();
    static constexpr T kDown = 1 - 16 * std::numeric_limits<T>::epsilon();

    bool valid = false;
    std::vector<T> upper, lower;
    std::vector<T> shift;  // per centre, at least its last movement
    T shift_max = 0;       // +infinity when a movement is NaN

    static T above(T squared) { return std::sqrt(squared) * kUp; }
    // A square that overflowed only says the distance is at least the root of
    // the largest finite value: once centres move it may come out finite.
    static T below(T squared) { return std::sqrt(std::min(squared, std::numeric_limits<T>::max())) * kDown; }
};

// Per-piece partial sums of one Lloyd iteration: row counts and coordinate sums
// per centre, and whether any row changed its label.
struct Partials {
    std::vector<std::uint64_t> counts;  // piece-major: [p * k + j]
    std::vector<double> sums;           // [(p * k + j) * dims + d]
    std::vector<std::uint8_t> changed;  // [p]

    Partials(std::size_t pieces, std::size_t k, std::size_t dims)
        : counts(pieces * k), sums(pieces * k * dims), changed(pieces) {}
};

// Scratch shared by the runs of one fit.
template <class T, std::size_t D>
struct KMeansWork {
    std::size_t n, k;
    Pieces pieces;
    std::vector<double> weights;        // seeding: distance to the nearest chosen centre
    std::vector<double> piece_weights;  // seeding: per-piece weight sums
    std::vector<double> piece_inertia;
    Partials partials;
    DistanceBounds<T> bounds;

    KMeansWork(std::size_t n_, std::size_t k_, RowSchedule schedule)
        : n(n_), k(k_), pieces(plan_pieces(n_, k_ * (D + 1), schedule)), weights(n_),
          piece_weights(pieces.count), piece_inertia(pieces.count), partials(pieces.count, k_, D) {
        bounds.upper.resize(n_);
        bounds.lower.resize(n_);
        bounds.shift.resize(k_);
    }
};

// k-means++: the first centre is a uniformly drawn row; each further centre is
// a row drawn with probability proportional to its squared distance to the
// nearest centre chosen so far (uniformly when every such distance is 0).
template <class T, std::size_t D>
std::vector<Centre<T, D>> kmeans_plus_plus(const PointColumns<T, D>& x, KMeansWork<T, D>& work, Xoshiro256pp& g) {
    const std::size_t n = work.n;
    std::vector<Centre<T, D>> centres;
    centres.reserve(work.k);
    centres.push_back(row_of(x, uniform_index_below(g, n)));
    std::fill(work.weights.begin(), work.weights.end(), std::numeric_limits<double>::infinity());
    double* w = work.weights.data();
    while (centres.size() < work.k) {
        const Centre<T, D> c = centres.back();
        for_each_piece(work.pieces, n, [&](std::size_t p, std::size_t begin, std::size_t end) {
            double sum = 0.0;
            for (std::size_t i = begin; i < end; ++i) {
                const double d = squared_distance(x, i, c);
                if (d < w[i]) w[i] = d;  // a NaN distance leaves the weight as it is
                sum += w[i];
            }
            work.piece_weights[p] = sum;
        });
        double sum = 0.0;
        for (const double s : work.piece_weights) sum += s;
        std::size_t chosen = n - 1;
        if (sum != 0.0) {
            const double target = uniform_unit_f64_53bit(g) * sum;
            // The first row whose running weight reaches the target; whole pieces
            // that stay below it are skipped by their sums.
            double acc = 0.0;
            for (std::size_t p = 0; p < work.pieces.count; ++p) {
                const std::size_t end = work.pieces.end(p, n);
                if (work.pieces.count > 1 && acc + work.piece_weights[p] < target) {
                    acc += work.piece_weights[p];
                    continue;
                }
                std::size_t i = work.pieces.begin(p);
                for (; i < end; ++i) {
                    acc += w[i];
                    if (acc >= target) break;
                }
                if (i < end) {
                    chosen = i;
                    break;
                }
            }
        } else {
            chosen = uniform_index_below(g, n);
        }
        centres.push_back(row_of(x, chosen));
    }
    return centres;
}

// Assignment and accumulation of one Lloyd iteration over every piece. Rows
// whose bounds prove their label are not scanned; the sums still take every
// row in order.
template <class T, std::size_t D>
void assign_and_accumulate(const PointColumns<T, D>& x, std::span<const Centre<T, D>> centres,
                           std::vector<std::uint32_t>& labels, KMeansWork<T, D>& work) {
    using Bounds = DistanceBounds<T>;
    Partials& part = work.partials;
    Bounds& bounds = work.bounds;
    const std::size_t k = work.k;
    const bool bounded = bounds.valid;
    for_each_piece(work.pieces, work.n, [&](std::size_t p, std::size_t begin, std::size_t end) {
        // Plain pointers, so that stores to the bounds and sums do not make the
        // compiler reload everything else.
        RowBatch<T, D> batch;
        T* const upper = bounds.upper.data();
        T* const lower = bounds.lower.data();
        std::uint32_t* const label_of = labels.data();
        const T* const shift = bounds.shift.data();
        const T shift_max = bounds.shift_max;
        const Centre<T, D>* const centre = centres.data();
        std::array<const T*, D> col;
        for (std::size_t d = 0; d < D; ++d) col[d] = x[d].data();
        std::uint64_t* const counts = part.counts.data() + p * k;
        double* const sums = part.sums.data() + p * k * D;
        std::fill_n(counts, k, 0);
        std::fill_n(sums, k * D, 0.0);
        bool changed = false;
        for (std::size_t b = begin; b < end; b += RowBatch<T, D>::kCapacity) {
            const std::size_t e = std::min(end, b + RowBatch<T, D>::kCapacity);
            batch.size = 0;
            if (bounded) {
                // Without branches: every row is written to the batch, which only
                // grows past the rows that need a scan.
                for (std::size_t i = b; i < e; ++i) {
                    const std::uint32_t a = label_of[i];
                    const T l = (lower[i] - shift_max) * Bounds::kDown;
                    const T widened = (upper[i] + shift[a]) * Bounds::kUp;
                    const T tight = Bounds::above(squared_distance(col, i, centre[a]));
                    const T u = widened < l ? widened : tight;
                    lower[i] = l;
                    upper[i] = u;
                    for (std::size_t d = 0; d < D; ++d) batch.coords[d][batch.size] = col[d][i];
                    batch.row[batch.size] = i;
                    batch.size += u < l ? 0 : 1;
                }
            } else {
                for (std::size_t i = b; i < e; ++i) batch.add(x, i);
            }
            scan_nearest(batch, centres);
            for (std::size_t r = 0; r < batch.size; ++r) {
                const std::size_t i = batch.row[r];
                changed |= batch.label[r] != label_of[i];
                label_of[i] = batch.label[r];
                upper[i] = Bounds::above(batch.nearest[r]);
                lower[i] = Bounds::below(batch.runner_up[r]);
            }
            for (std::size_t i = b; i < e; ++i) {
                const std::uint32_t l = label_of[i];
                ++counts[l];
                for (std::size_t d = 0; d < D; ++d) sums[l * D + d] += col[d][i];
            }
        }
        part.changed[p] = changed;
    });
    bounds.valid = true;
}

// Moves every centre that has rows to the mean of its rows and records the
// shifts for the bounds; returns the largest squared movement (from 0, NaN
// movements ignored).
template <class T, std::size_t D>
T update_centres(std::vector<Centre<T, D>>& centres, KMeansWork<T, D>& work) {
    const Partials& part = work.partials;
    DistanceBounds<T>& bounds = work.bounds;
    const std::size_t k = work.k;
    T largest = 0;
    bounds.shift_max = 0;
    for (std::size_t j = 0; j < k; ++j) {
        std::uint64_t count = 0;
        std::array<double, D> sum{};
        for (std::size_t p = 0; p < work.pieces.count; ++p) {
            count += part.counts[p * k + j];
            for (std::size_t d = 0; d < D; ++d) sum[d] += part.sums[(p * k + j) * D + d];
        }
        bounds.shift[j] = 0;
        if (count == 0) continue;
        Centre<T, D> moved;
        for (std::size_t d = 0; d < D; ++d) moved[d] = static_cast<T>(sum[d] / static_cast<double>(count));
        const T movement = squared_distance(centres[j], moved);
        if (movement > largest) largest = movement;
        bounds.shift[j] = DistanceBounds<T>::above(movement);
        bounds.shift_max = std::isnan(movement) ? std::numeric_limits<T>::infinity()
                                                : std::max(bounds.shift_max, bounds.shift[j]);
        centres[j] = moved;
    }
    return largest;
}

template <class T, std::size_t D>
double inertia_of(const PointColumns<T, D>& x, std::span<const Centre<T, D>> centres,
                  const std::vector<std::uint32_t>& labels, KMeansWork<T, D>& work) {
    for_each_piece(work.pieces, work.n, [&](std::size_t p, std::size_t begin, std::size_t end) {
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i) sum += squared_distance(x, i, centres[labels[i]]);
        work.piece_inertia[p] = sum;
    });
    double sum = 0.0;
    for (const double s : work.piece_inertia) sum += s;
    return sum;
}

template <class T, std::size_t D>
KMeansFit<T, D> kmeans_run(const PointColumns<T, D>& x, const KMeansSettings<T>& settings, KMeansWork<T, D>& work,
                           Xoshiro256pp& g) {
    KMeansFit<T, D> fit;
    fit.centres = kmeans_plus_plus(x, work, g);
    fit.labels.assign(work.n, 0);
    work.bounds.valid = false;
    // Once the centres are the means of the current labels, an assignment that
    // changes no label would give the same centres again (movement 0), and so
    // would every later iteration: the run's result is settled.
    bool centres_are_means = false;
    for (std::uint64_t it = 0; it < settings.max_iter; ++it) {
        assign_and_accumulate<T, D>(x, fit.centres, fit.labels, work);
        const bool changed = std::ranges::any_of(work.partials.changed, [](std::uint8_t c) { return c != 0; });
        if (!changed && centres_are_means) break;
        const T largest = update_centres(fit.centres, work);
        centres_are_means = true;
        if (largest <= settings.movement_threshold) break;
    }
    fit.inertia = inertia_of<T, D>(x, fit.centres, fit.labels, work);
    return fit;
}

template <class T, std::size_t D>
std::size_t row_count(const PointColumns<T, D>& x) {
    for (std::size_t d = 1; d < D; ++d) check_invariant(x[d].size() == x[0].size(), "point columns of unequal length");
    return x[0].size();
}

constexpr std::uint64_t kMaxClusters = std::numeric_limits<std::int32_t>::max();

}  // namespace

template <class T, std::size_t D>
std::optional<KMeansFit<T, D>> kmeans_best_run(const PointColumns<T, D>& points, const KMeansSettings<T>& settings) {
    const std::size_t n = row_count(points);
    check_invariant(settings.n_clusters >= 1 && settings.n_clusters <= n, "k-means needs 1 to n clusters");
    if (settings.n_clusters > kMaxClusters) {
        throw InvalidInput(fmt::format("n_clusters must be at most {}", kMaxClusters));
    }
    KMeansWork<T, D> work(n, settings.n_clusters, settings.schedule);
    std::optional<KMeansFit<T, D>> best;
    Xoshiro256pp shared(settings.seed);
    for (std::uint64_t r = 0; r < settings.n_runs; ++r) {
        Xoshiro256pp own(settings.seed + r);
        KMeansFit<T, D> fit = kmeans_run(points, settings, work, settings.streams == RunStreams::one_stream ? shared : own);
        if (std::isfinite(fit.inertia) && (!best || fit.inertia < best->inertia)) best = std::move(fit);
    }
    return best;
}

template <class T, std::size_t D>
std::vector<std::uint32_t> nearest_centre_labels(const PointColumns<T, D>& points,
                                                 std::span<const Centre<T, D>> centres, RowSchedule schedule) {
    const std::size_t n = row_count(points);
    std::vector<std::uint32_t> labels(n);
    for_each_piece(plan_pieces(n, 0, schedule), n, [&](std::size_t, std::size_t begin, std::size_t end) {
        RowBatch<T, D> batch;
        for (std::size_t b = begin; b < end; b += RowBatch<T, D>::kCapacity) {
            batch.size = 0;
            for (std::size_t i = b; i < std::min(end, b + RowBatch<T, D>::kCapacity); ++i) batch.add(points, i);
            scan_nearest(batch, centres);
            std::copy_n(batch.label, batch.size, labels.data() + b);
        }
    });
    return labels;
}

template std::optional<KMeansFit<double, 2>> kmeans_best_run(const PointColumns<double, 2>&,
                                                             const KMeansSettings<double>&);
template std::optional<KMeansFit<float, 1>> kmeans_best_run(const PointColumns<float, 1>&,
                                                            const KMeansSettings<float>&);
template std::vector<std::uint32_t> nearest_centre_labels(const PointColumns<double, 2>&,
                                                          std::span<const Centre<double, 2>>, RowSchedule);
template std::vector<std::uint32_t> nearest_centre_labels(const PointColumns<float, 1>&,
                                                          std::span<const Centre<float, 1>>, RowSchedule);

double standardize_feature_value(double x, double mean, double std) { return std == 0.0 ? 0.0 : (x - mean) / std; }

namespace {

struct Moments {
    double mean, std;
};

// Mean and population standard deviation, both sums in row order.
Moments column_moments(std::span<const double> x) {
    const double n = static_cast<double>(x.size());
    double sum = 0.0;
    for (const double v : x) sum += v;
    const double mean = sum / n;
    double squares = 0.0;
    for (const double v : x) {
        const double e = v - mean;
        squares += e * e;
    }
    return {mean, std::sqrt(squares / n)};
}

std::vector<double> standardized_column(std::span<const double> x) {
    const Moments m = column_moments(x);
    // Finite features whose sums overflow would standardise to NaN (or to all
    // zeros), and every row would silently get label 0.
    if (!std::isfinite(m.mean) || !std::isfinite(m.std)) {
        throw InvalidInput("features are too large to standardize: their statistics overflow");
    }
    std::vector<double> z(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        z[i] = standardize_feature_value(x[i], m.mean, m.std);
        // Finite features standardise to finite values; a value the caller
        // rewrote after the checks (an Arrow array over memory it still
        // writes) may not, and the fit would find no finite inertia.
        if (!std::isfinite(z[i])) input_changed("features");
    }
    return z;
}

void check_sample_count(std::size_t n, std::uint64_t n_clusters) {
    if (n < n_clusters) throw InvalidInput(fmt::format("need at least {} samples, got {}", n_clusters, n));
}

}  // namespace

std::vector<std::int32_t> standardized_kmeans_labels(std::span<const double> first, std::span<const double> second,
                                                     std::uint64_t n_clusters, std::uint64_t max_iter,
                                                     double movement_threshold, std::uint64_t seed,
                                                     std::uint64_t n_init) {
    if (first.size() != second.size()) throw InvalidInput("first and second must have the same length");
    // With no centre to draw, every label would point at nothing.
    if (n_clusters == 0) throw InvalidInput("n_clusters cannot be 0");
    check_sample_count(first.size(), n_clusters);
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::ranges::all_of(first, finite) || !std::ranges::all_of(second, finite)) {
        throw InvalidInput("features must be finite");
    }
    const std::vector<double> z0 = standardized_column(first);
    const std::vector<double> z1 = standardized_column(second);
    KMeansSettings<double> settings;
    settings.n_clusters = n_clusters;
    settings.max_iter = max_iter;
    settings.movement_threshold = movement_threshold;
    settings.n_runs = std::max<std::uint64_t>(n_init, 1);
    settings.seed = seed;
    settings.streams = RunStreams::seed_per_run;
    settings.schedule = RowSchedule::in_order;
    const auto best = kmeans_best_run<double, 2>({std::span<const double>(z0), std::span<const double>(z1)}, settings);
    check_invariant(best.has_value(), "standardised features gave no finite inertia");
    return std::vector<std::int32_t>(best->labels.begin(), best->labels.end());
}

namespace {

constexpr std::uint64_t kValueRuns = 10;
constexpr std::string_view kNoImprovement = "No inertia improvement (-inf)";

// The texts a fit of scalar values reports its setting failures with.
struct SettingTexts {
    const char* no_clusters;
    const char* tolerance;
    const char* no_iterations;
};

constexpr SettingTexts kKMeansTexts{"Invalid hyperparameter: n_clusters cannot be 0",
                                    "Invalid hyperparameter: tolerance must be greater than 0",
                                    "Invalid hyperparameter: max_n_iterations cannot be 0"};
constexpr SettingTexts kMixtureTexts{"Invalid value encountered: `n_clusters` cannot be 0!",
                                     "Invalid value encountered: `tolerance` must be greater than 0!",
                                     "Invalid value encountered: `max_n_iterations` cannot be 0!"};

struct ValueFitInput {
    std::vector<float> values;
    float tolerance;
};

// The checks of a fit of scalar values, in order: the sample count, then, on
// the single-precision copy, the settings (a tolerance that rounds to 0 as a
// 32-bit float is refused; NaN passes).
ValueFitInput value_fit_input(std::span<const double> values, std::uint64_t n_clusters, std::uint64_t max_iter,
                              double tolerance, const SettingTexts& texts) {
    check_sample_count(values.size(), n_clusters);
    ValueFitInput in{std::vector<float>(values.size()), static_cast<float>(tolerance)};
    std::transform(values.begin(), values.end(), in.values.begin(), [](double v) { return static_cast<float>(v); });
    if (n_clusters == 0) throw InvalidInput(texts.no_clusters);
    if (in.tolerance <= 0.0f) throw InvalidInput(texts.tolerance);
    if (max_iter == 0) throw InvalidInput(texts.no_iterations);
    return in;
}

// The best of 10 single-precision runs on one stream, then the nearest final
// centre of every value; nullopt when no run reached a finite inertia.
std::optional<std::vector<std::uint32_t>> fit_value_kmeans(std::span<const float> values, std::uint64_t n_clusters,
                                                           std::uint64_t max_iter, float tolerance,
                                                           std::uint64_t seed) {
    KMeansSettings<float> settings;
    settings.n_clusters = n_clusters;
    settings.max_iter = max_iter;
    settings.movement_threshold = tolerance;
    settings.n_runs = kValueRuns;
    settings.seed = seed;
    settings.streams = RunStreams::one_stream;
    settings.schedule = RowSchedule::pooled_pieces;
    const PointColumns<float, 1> points{values};
    const auto best = kmeans_best_run<float, 1>(points, settings);
    if (!best) return std::nullopt;
    return nearest_centre_labels<float, 1>(points, best->centres, RowSchedule::pooled_pieces);
}

}  // namespace

std::vector<std::uint32_t> kmeans_value_labels(std::span<const double> values, std::uint64_t n_clusters,
                                               std::uint64_t max_iter, double tolerance, std::uint64_t seed) {
    const ValueFitInput in = value_fit_input(values, n_clusters, max_iter, tolerance, kKMeansTexts);
    auto labels = fit_value_kmeans(in.values, n_clusters, max_iter, in.tolerance, seed);
    if (!labels) throw InvalidInput(fmt::format("Fitting failed: {}", kNoImprovement));
    return std::move(*labels);
}

namespace {

constexpr double kRegularisation = 1e-6;
constexpr std::uint64_t kInitMaxIter = 300;
constexpr float kInitTolerance = 1e-4f;

struct Gaussian {
    float weight, mean, variance;
};

[[noreturn]] void ill_defined_component(const std::string& detail) {
    throw InvalidInput(fmt::format(
        "Linalg Error: Fitting the mixture model failed because some components have ill-defined empirical "
        "covariance (for instance caused by singleton or collapsed samples). Try to decrease the number of "
        "components, or increase reg_covar. Error: {}",
        detail));
}

// A component from its total responsibility and its mean and variance (before
// regularisation); an empty component or a variance that is not positive and
// finite cannot be evaluated.
Gaussian component(std::size_t j, double mass, double mean, double spread, std::size_t n) {
    if (mass == 0.0) ill_defined_component(fmt::format("component {} has no samples", j));
    const float variance = static_cast<float>(std::max(spread, 0.0) + kRegularisation);
    if (!(variance > 0.0f) || !std::isfinite(variance) || !std::isfinite(static_cast<float>(mean))) {
        ill_defined_component(fmt::format("component {} has variance {}, not positive and finite", j, variance));
    }
    return {static_cast<float>(mass / static_cast<double>(n)), static_cast<float>(mean), variance};
}

// Per-component constants of the log density: log(weight) - log(2 pi var) / 2
// and 1 / (2 var).
struct LogDensity {
    std::vector<float> offset, scale, mean;

    explicit LogDensity(std::span<const Gaussian> g) : offset(g.size()), scale(g.size()), mean(g.size()) {
        for (std::size_t j = 0; j < g.size(); ++j) {
            offset[j] = std::log(g[j].weight) - 0.5f * std::log(2.0f * std::numbers::pi_v<float> * g[j].variance);
            scale[j] = 0.5f / g[j].variance;
            mean[j] = g[j].mean;
        }
    }

    float at(std::size_t j, float x) const {
        const float t = x - mean[j];
        return offset[j] - t * t * scale[j];
    }
};

// The mixture's first components from hard labels: each cluster's share, mean
// and variance (about the mean, in a second pass).
std::vector<Gaussian> components_from_labels(std::span<const float> x, std::span<const std::uint32_t> labels,
                                             std::size_t k, const Pieces& pieces) {
    const std::size_t n = x.size();
    std::vector<std::uint64_t> piece_counts(pieces.count * k);
    std::vector<double> piece_sums(pieces.count * k);
    for_each_piece(pieces, n, [&](std::size_t p, std::size_t begin, std::size_t end) {
        std::uint64_t* counts = piece_counts.data() + p * k;
        double* sums = piece_sums.data() + p * k;
        for (std::size_t i = begin; i < end; ++i) {
            ++counts[labels[i]];
            sums[labels[i]] += x[i];
        }
    });
    std::vector<double> mass(k), means(k);
    for (std::size_t j = 0; j < k; ++j) {
        std::uint64_t count = 0;
        double sum = 0.0;
        for (std::size_t p = 0; p < pieces.count; ++p) {
            count += piece_counts[p * k + j];
            sum += piece_sums[p * k + j];
        }
        mass[j] = static_cast<double>(count);
        means[j] = sum / mass[j];
    }
    std::fill(piece_sums.begin(), piece_sums.end(), 0.0);
    for_each_piece(pieces, n, [&](std::size_t p, std::size_t begin, std::size_t end) {
        double* squares = piece_sums.data() + p * k;
        for (std::size_t i = begin; i < end; ++i) {
            const double e = x[i] - means[labels[i]];
            squares[labels[i]] += e * e;
        }
    });
    std::vector<Gaussian> out(k);
    for (std::size_t j = 0; j < k; ++j) {
        double squares = 0.0;
        for (std::size_t p = 0; p < pieces.count; ++p) squares += piece_sums[p * k + j];
        out[j] = component(j, mass[j], means[j], squares / mass[j], n);
    }
    return out;
}

// One EM iteration: responsibilities under the current components, then the
// components they imply. Returns the mean log-likelihood of the current ones.
double em_step(std::span<const float> x, std::vector<Gaussian>& g, const Pieces& pieces) {
    const std::size_t n = x.size();
    const std::size_t k = g.size();
    const LogDensity density(g);
    // Per piece and component: total responsibility, and the responsibility-
    // weighted first and second moments about the current mean; then the
    // piece's log-likelihood.
    std::vector<double> part(pieces.count * (3 * k + 1));
    for_each_piece(pieces, n, [&](std::size_t p, std::size_t begin, std::size_t end) {
        double* mass = part.data() + p * (3 * k + 1);
        double* first = mass + k;
        double* second = first + k;
        double loglik = 0.0;
        std::vector<float> e(k);
        for (std::size_t i = begin; i < end; ++i) {
            const float v = x[i];
            float top = -std::numeric_limits<float>::infinity();
            for (std::size_t j = 0; j < k; ++j) {
                e[j] = density.at(j, v);
                top = std::max(top, e[j]);
            }
            float total = 0.0f;
            for (std::size_t j = 0; j < k; ++j) {
                e[j] = std::exp(e[j] - top);
                total += e[j];
            }
            loglik += top + std::log(total);
            for (std::size_t j = 0; j < k; ++j) {
                const double r = e[j] / total;
                const double t = v - density.mean[j];
                mass[j] += r;
                first[j] += r * t;
                second[j] += r * t * t;
            }
        }
        second[k] = loglik;
    });
    std::vector<double> sum(3 * k + 1);
    for (std::size_t p = 0; p < pieces.count; ++p) {
        for (std::size_t q = 0; q < sum.size(); ++q) sum[q] += part[p * (3 * k + 1) + q];
    }
    for (std::size_t j = 0; j < k; ++j) {
        const double mass = sum[j];
        const double shift = sum[k + j] / mass;
        g[j] = component(j, mass, g[j].mean + shift, sum[2 * k + j] / mass - shift * shift, n);
    }
    return sum[3 * k] / static_cast<double>(n);
}

std::vector<std::uint32_t> most_probable_components(std::span<const float> x, std::span<const Gaussian> g,
                                                    const Pieces& pieces) {
    const LogDensity density(g);
    std::vector<std::uint32_t> labels(x.size());
    for_each_piece(pieces, x.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            float best = -std::numeric_limits<float>::infinity();
            std::uint32_t label = 0;
            for (std::size_t j = 0; j < g.size(); ++j) {
                const float lp = density.at(j, x[i]);
                if (lp > best) {
                    best = lp;
                    label = static_cast<std::uint32_t>(j);
                }
            }
            labels[i] = label;
        }
    });
    return labels;
}

}  // namespace

std::vector<std::uint32_t> gmm_value_labels(std::span<const double> values, std::uint64_t n_clusters,
                                            std::uint64_t max_iter, double tolerance, std::uint64_t seed) {
    const ValueFitInput in = value_fit_input(values, n_clusters, max_iter, tolerance, kMixtureTexts);
    const std::span<const float> x = in.values;
    const auto start = fit_value_kmeans(x, n_clusters, kInitMaxIter, kInitTolerance, seed);
    if (!start) throw InvalidInput(fmt::format("Initial KMeans failed: {}", kNoImprovement));
    const std::size_t k = n_clusters;
    const Pieces pieces = plan_pieces(x.size(), 3 * k + 1, RowSchedule::pooled_pieces);
    std::vector<Gaussian> g = components_from_labels(x, *start, k, pieces);
    double previous = -std::numeric_limits<double>::infinity();
    for (std::uint64_t it = 0; it < max_iter; ++it) {
        const double loglik = em_step(x, g, pieces);
        if (std::abs(loglik - previous) < in.tolerance) break;
        previous = loglik;
    }
    return most_probable_components(x, g, pieces);
}

}  // namespace korvane::preprocessing
