/*
 * Smooths each user's track with a constant-velocity Kalman filter and a Rauch-Tung-Striebel
 * smoother. smooth_trajectories checks the column lengths and the grouping, then map_user_tracks
 * hands each group's track to smooth_kalman_cv. That function projects the points to km offsets,
 * runs kalman_cv_axis once per axis and projects the results back to degrees. kalman_cv_axis keeps
 * every forward step's states and covariances so that its backward pass can read them.
 */
#include "trajectory/smooth.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "grouping/grouping.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane::trajectory {

namespace {

constexpr double kEarthRadiusKm = 6371.0088;
// The initial velocity is set to 0 with this variance in (km/s)², so the first measurements decide
// it rather than the prior.
constexpr double kInitialVelocityVariance = 1e6;
constexpr double kMinimumStep = 1e-6;
// A predicted covariance whose determinant is below this magnitude gets a zero smoother gain.
constexpr double kSingular = 1e-15;

using Matrix = std::array<double, 4>;  // row-major 2 x 2
using State = std::array<double, 2>;   // position km, velocity km/s

// Every entry the sum of its two products, zero factors included, so that
// non-finite covariances spread as they would through a dense product.
Matrix multiply(const Matrix& a, const Matrix& b) {
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}

Matrix transposed(const Matrix& a) { return {a[0], a[2], a[1], a[3]}; }

// One forward step. The backward pass reads step k's filtered values and step k+1's predicted
// values and transition. Step 0 has identity transition and predicted values equal to its filtered
// ones.
struct KalmanStep {
    Matrix predicted_cov, filtered_cov, transition;
    State predicted_state, filtered_state;
};

}  // namespace

std::vector<double> kalman_cv_axis(std::span<const double> z, std::span<const double> t, double q, double r) {
    const std::size_t n = z.size();
    std::vector<KalmanStep> steps(n);
    // Position variance r trusts the first measurement as much as any later one.
    const Matrix p0{r, 0.0, 0.0, kInitialVelocityVariance};
    steps[0] = {p0, p0, {1.0, 0.0, 0.0, 1.0}, {z[0], 0.0}, {z[0], 0.0}};
    for (std::size_t k = 1; k < n; ++k) {
        const KalmanStep& before = steps[k - 1];
        double dt = t[k] - t[k - 1];
        // The negated test also catches NaN, zero and negative steps from repeated or out-of-order
        // times.
        if (!(dt > kMinimumStep)) dt = kMinimumStep;
        // White-acceleration process noise over dt: q·dt³/3, q·dt²/2, q·dt. For example, q =
        // 0.0025 and dt = 2 give 0.00667, 0.005 and 0.005.
        const double q00 = (q * (dt * (dt * dt))) / 3;
        const double q01 = (q * (dt * dt)) * 0.5;
        const double q11 = dt * q;
        KalmanStep& step = steps[k];
        step.transition = {1.0, dt, 0.0, 1.0};
        const State& x = before.filtered_state;
        step.predicted_state = {x[0] + dt * x[1], x[1]};
        const Matrix fpf = multiply(multiply(step.transition, before.filtered_cov), transposed(step.transition));
        const Matrix& p = step.predicted_cov = {fpf[0] + q00, fpf[1] + q01, fpf[2] + q01, fpf[3] + q11};
        // Only position is observed, so the innovation variance is P00 + r and the gain is P's
        // first column divided by it. For example, P00 = r = 0.01 gives k0 = 0.5, which moves the
        // state halfway to the measurement.
        const double s = p[0] + r;
        const double k0 = p[0] / s, k1 = p[2] / s;
        const double innovation = z[k] - step.predicted_state[0];
        step.filtered_state = {step.predicted_state[0] + k0 * innovation, step.predicted_state[1] + k1 * innovation};
        // (I − K·H)·P: row 0 is scaled by 1 − k0, and k1 times row 0 is taken from row 1.
        step.filtered_cov = {(1 - k0) * p[0], (1 - k0) * p[1], p[2] - k1 * p[0], p[3] - k1 * p[1]};
    }
    std::vector<double> out(n);
    State smoothed = steps[n - 1].filtered_state;
    out[n - 1] = smoothed[0];
    // Runs k from n−2 down to 0; the post-decrement test stops the unsigned counter without
    // wrapping.
    for (std::size_t k = n - 1; k-- > 0;) {
        const KalmanStep& next = steps[k + 1];
        const Matrix a = multiply(steps[k].filtered_cov, transposed(next.transition));
        const Matrix& d = next.predicted_cov;
        const double det = d[3] * d[0] - d[1] * d[2];
        Matrix inverse{0.0, 0.0, 0.0, 0.0};
        // A NaN determinant passes this test, so NaN spreads into the gain rather than being
        // zeroed.
        if (!(std::abs(det) < kSingular)) {
            const double h = 1 / det;
            inverse = {d[3] * h, -d[1] * h, -d[2] * h, d[0] * h};
        }
        const Matrix c = multiply(a, inverse);
        const double e0 = smoothed[0] - next.predicted_state[0], e1 = smoothed[1] - next.predicted_state[1];
        const State& x = steps[k].filtered_state;
        // Adds to the filtered state the gain applied to the gap between the later smoothed state
        // and its prediction.
        smoothed = {x[0] + (c[0] * e0 + c[1] * e1), x[1] + (c[2] * e0 + c[3] * e1)};
        out[k] = smoothed[0];
    }
    return out;
}

SmoothedTrack smooth_kalman_cv(UserTrack track, double sigma_p, double sigma_m) {
    const std::size_t n = track.size();
    // Zero or one point is copied unchanged, and kalman_cv_axis is never reached with an empty
    // track.
    if (n <= 1) return {{track.lat.begin(), track.lat.end()}, {track.lng.begin(), track.lng.end()}};
    double sum = 0.0;
    for (const double lat : track.lat) sum += lat;
    // The cosine of the mean latitude turns longitude into east distance. The same factor maps
    // back, so unsmoothed points round-trip up to rounding.
    const double c = std::cos((sum / static_cast<double>(n)) * kDegreesToRadians);
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = c * ((track.lng[i] * kDegreesToRadians) * kEarthRadiusKm);
        y[i] = (track.lat[i] * kDegreesToRadians) * kEarthRadiusKm;
    }
    // Both axes share the same noise settings.
    const double q = sigma_p * sigma_p, r = sigma_m * sigma_m;
    const std::vector<double> xs = kalman_cv_axis(x, track.seconds, q, r);
    const std::vector<double> ys = kalman_cv_axis(y, track.seconds, q, r);
    SmoothedTrack out{std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        out.lat[i] = (ys[i] / kEarthRadiusKm) * kRadiansToDegrees;
        out.lng[i] = (xs[i] / (c * kEarthRadiusKm)) * kRadiansToDegrees;
    }
    return out;
}

SmoothedColumns smooth_trajectories(const GroupedColumns& columns, double sigma_p, double sigma_m) {
    const std::size_t n = columns.lat.size();
    if (columns.lng.size() != n) throw InvalidInput("latitudes and longitudes must have the same length");
    if (columns.sorted_indices) {
        validate_indexed_ranges(n, *columns.sorted_indices, columns.ends);
    } else {
        validate_range_ends(n, columns.ends);
    }
    if (columns.seconds.size() != n) {
        throw InvalidInput("latitudes, longitudes, and timestamps_s must have the same length");
    }
    struct GroupResult {
        std::vector<std::uint64_t> rows;
        SmoothedTrack track;
    };
    const bool indexed = columns.sorted_indices.has_value();
    const auto groups =
        map_user_tracks<GroupResult>(columns, [&](UserTrack track, TrackGatherer& gatherer, std::size_t) {
            GroupResult result{{}, smooth_kalman_cv(track, sigma_p, sigma_m)};
            // The gatherer's buffers are reused for the next group, so the rows are copied now.
            if (indexed) result.rows.assign(gatherer.rows().begin(), gatherer.rows().end());
            return result;
        });
    SmoothedColumns out;
    if (indexed) {
        // Rows that no group keeps (masked, non-finite or unlisted) stay NaN.
        out.lat.assign(n, std::numeric_limits<double>::quiet_NaN());
        out.lng.assign(n, std::numeric_limits<double>::quiet_NaN());
        for (const GroupResult& group : groups) {
            for (std::size_t i = 0; i < group.rows.size(); ++i) {
                out.lat[group.rows[i]] = group.track.lat[i];
                out.lng[group.rows[i]] = group.track.lng[i];
            }
        }
        return out;
    }
    // The rows the groups gave, not the last end read again: the ends may be
    // caller memory that changed meanwhile.
    std::size_t rows = 0;
    // Sums the sizes first so each output column is allocated once.
    for (const GroupResult& group : groups) rows += group.track.lat.size();
    out.lat.reserve(rows);
    out.lng.reserve(rows);
    for (const GroupResult& group : groups) {
        out.lat.insert(out.lat.end(), group.track.lat.begin(), group.track.lat.end());
        out.lng.insert(out.lng.end(), group.track.lng.begin(), group.track.lng.end());
    }
    return out;
}

}  // namespace korvane::trajectory
