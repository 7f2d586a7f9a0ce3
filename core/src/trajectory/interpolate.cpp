/*
 * Rebuilds each user's track with at most one inserted point per gap longer than the sampling
 * rate. The inserted point starts on the straight line between the gap's endpoints. The configured
 * method then may move it: onto a natural cubic spline through the strictly time-increasing
 * points, onto a constant-jerk cubic continuing the previous segment's velocity if the implied
 * speed is allowed, or by a random great-circle step. interpolate_trajectories runs
 * interpolate_points per user, each with its own seeded generator, and concatenates the results in
 * group order.
 */
#include "trajectory/interpolate.hpp"

#include <algorithm>
#include <cmath>

#include "utils/flatten.hpp"
#include "utils/haversine.hpp"

namespace korvane::trajectory {

namespace {

// The knots of the spline: point 0, then every point dated after the last knot.
struct SplineKnots {
    std::vector<double> x, lat, lng;
};

// Needs a non-empty track. Skipping points not strictly later than the last knot (NaN times
// included) keeps knot times strictly increasing: times 0, 10, 10, 5, 20 give knots 0, 10, 20.
SplineKnots spline_knots(UserTrack track) {
    SplineKnots k;
    k.x.push_back(track.seconds[0]);
    k.lat.push_back(track.lat[0]);
    k.lng.push_back(track.lng[0]);
    for (std::size_t i = 1; i < track.size(); ++i) {
        if (!(track.seconds[i] > k.x.back())) continue;
        k.x.push_back(track.seconds[i]);
        k.lat.push_back(track.lat[i]);
        k.lng.push_back(track.lng[i]);
    }
    return k;
}

// The cubic through p1 with the velocity v that reaches p2 after T seconds
// with the gap's average velocity, evaluated s seconds in.
double constant_jerk_position(double p0, double p1, double p2, double t0, double t1, double gap, double s) {
    // Solves a·T + j·T²/2 = e0 (end velocity equals the gap's average) and a·T²/2 + j·T³/6 = e1
    // (end position equals p2) by Cramer's rule. Example: p0 = 0, p1 = 10 over 10 s gives v = 1.
    // Then p2 = 30 with gap 10 gives e0 = 1, e1 = 10, det ≈ 833.3, jerk = -0.06, acc = 0.4. At s =
    // 5 this yields 18.75.
    const double v = (p1 - p0) / (t1 - t0);
    const double delta = p2 - p1;
    const double e0 = delta / gap - v;
    const double e1 = delta - gap * v;
    const double q = (gap * gap) * 0.5;
    const double k = ((gap * gap) * gap) / 6;
    const double det = q * q - k * gap;
    double jerk = 0.0, acc = 0.0;
    // det equals gap⁴ / 12, so only gaps below about 0.002 s fall back to constant velocity v.
    if (!(std::abs(det) < 1e-12)) {
        jerk = (q * e0 - gap * e1) / det;
        acc = (q * e1 - k * e0) / det;
    }
    return ((p1 + s * v) + 0.5 * (s * (s * acc))) + (s * (s * (s * jerk))) / 6;
}

// A point at a random distance (|N(0, 1)| x step_std_km) and bearing from
// (lat, lng), in degrees.
void random_offset(double& lat, double& lng, double step_std_km, Xoshiro256pp& generator) {
    // Three draws are always consumed. u1 and u2 give a Box-Muller normal, with u1 clamped so the
    // log never sees 0, and u3 gives the bearing.
    const double u1 = uniform_unit_f64(generator);
    const double u2 = uniform_unit_f64(generator);
    const double u3 = uniform_unit_f64(generator) * 360.0;
    const double r = std::sqrt(std::log(std::max(u1, 1e-12)) * -2.0);
    const double z = std::cos(u2 * 6.283185307179586) * r;
    // Angular distance in radians: the kilometre step over the Earth's radius in metres, hence the
    // factor 1000.
    const double delta = ((std::abs(z) * step_std_km) * 1000) / kEarthRadiusM;
    const double theta = u3 * kDegreesToRadians;
    const double phi1 = lat * kDegreesToRadians, lambda1 = lng * kDegreesToRadians;
    const double phi2 =
        std::asin(std::cos(theta) * (std::sin(delta) * std::cos(phi1)) + std::cos(delta) * std::sin(phi1));
    const double dlambda = std::atan2((std::sin(theta) * std::sin(delta)) * std::cos(phi1),
                                      std::cos(delta) - std::sin(phi2) * std::sin(phi1));
    // Brings the longitude back into [-180, 180).
    lng = std::fmod((dlambda + lambda1) * kRadiansToDegrees + 540, 360) - 180;
    lat = kRadiansToDegrees * phi2;
}

}  // namespace

// Natural boundary conditions: mu and z are 0 at both ends, so c[0] and c[K-1] come out 0. 2 ×
// (x[i+1] - x[i-1]) is twice the sum of the two neighbouring widths.
std::vector<double> natural_cubic_spline(std::span<const double> x, std::span<const double> y) {
    const std::size_t k = x.size();
    std::vector<double> width(k - 1), alpha(k, 0.0), mu(k, 0.0), z(k, 0.0), c(k, 0.0);
    for (std::size_t i = 0; i + 1 < k; ++i) width[i] = x[i + 1] - x[i];
    for (std::size_t i = 1; i + 1 < k; ++i) {
        alpha[i] = ((y[i + 1] - y[i]) / width[i] - (y[i] - y[i - 1]) / width[i - 1]) * 3;
    }
    for (std::size_t i = 1; i + 1 < k; ++i) {
        const double l = 2 * (x[i + 1] - x[i - 1]) - width[i - 1] * mu[i - 1];
        mu[i] = width[i] / l;
        z[i] = (alpha[i] - width[i - 1] * z[i - 1]) / l;
    }
    // Back substitution from j = K - 2 down to 0.
    for (std::size_t j = k - 1; j-- > 0;) c[j] = z[j] - mu[j] * c[j + 1];
    return c;
}

double evaluate_cubic_spline(std::span<const double> x, std::span<const double> y, std::span<const double> c,
                             double t, std::size_t h) {
    // a and b sum to 1. At t = x[h], a = 1 and b = 0, so the cubic term vanishes and the value is
    // y[h].
    const double width = x[h + 1] - x[h];
    const double a = (x[h + 1] - t) / width;
    const double b = (t - x[h]) / width;
    return (a * y[h] + b * y[h + 1]) +
           ((width * width) * ((a * (a * a) - a) * c[h] + (b * (b * b) - b) * c[h + 1])) / 6;
}

InterpolatedTrack interpolate_points(UserTrack track, const InterpolationConfig& config, Xoshiro256pp& generator) {
    InterpolatedTrack out;
    const std::size_t n = track.size();
    // An empty track gives empty output.
    if (n == 0) return out;
    const double s = config.sampling_rate_s;
    SplineKnots knots;
    std::vector<double> c_lat, c_lng;
    // With fewer than 2 points or 4 knots the coefficients stay empty, and cubic_spline keeps the
    // linear point.
    if (config.method == InterpolationMethod::cubic_spline && n >= 2) {
        knots = spline_knots(track);
        if (knots.x.size() >= 4) {
            c_lat = natural_cubic_spline(knots.x, knots.lat);
            c_lng = natural_cubic_spline(knots.x, knots.lng);
        }
    }
    // The output holds at least n points and at most 2n - 1.
    out.lat.reserve(n);
    out.lng.reserve(n);
    out.seconds.reserve(n);
    const auto emit = [&](double lat, double lng, double t) {
        out.lat.push_back(lat);
        out.lng.push_back(lng);
        out.seconds.push_back(t);
    };
    emit(track.lat[0], track.lng[0], track.seconds[0]);
    for (std::size_t j = 1; j < n; ++j) {
        const double lat_p = track.lat[j - 1], lng_p = track.lng[j - 1], t_p = track.seconds[j - 1];
        const double gap = track.seconds[j] - t_p;
        // A NaN or non-positive gap never inserts. With s = 60 and times 0 and 150, a point is
        // inserted at 60 with f = 0.4.
        if (s < gap && gap > 0) {
            const double t_new = t_p + s;
            const double f = s / gap;
            double lat = lat_p + (track.lat[j] - lat_p) * f;
            double lng = lng_p + (track.lng[j] - lng_p) * f;
            switch (config.method) {
            case InterpolationMethod::linear: break;
            case InterpolationMethod::cubic_spline: {
                if (c_lat.empty()) break;
                const auto at = std::lower_bound(knots.x.begin(), knots.x.end(), t_p);
                const auto h = static_cast<std::size_t>(at - knots.x.begin());
                // Uses the spline only when the earlier point's time is itself a knot with a knot
                // after it.
                if (at != knots.x.end() && *at == t_p && h + 1 < knots.x.size()) {
                    lat = evaluate_cubic_spline(knots.x, knots.lat, c_lat, t_new, h);
                    lng = evaluate_cubic_spline(knots.x, knots.lng, c_lng, t_new, h);
                }
                break;
            }
            case InterpolationMethod::kinematic: {
                // Needs an earlier-dated point before the gap so that v has a positive time span.
                if (j < 2 || !(t_p > track.seconds[j - 2])) break;
                const double t0 = track.seconds[j - 2];
                const double cand_lat = constant_jerk_position(track.lat[j - 2], lat_p, track.lat[j], t0, t_p, gap, s);
                const double cand_lng = constant_jerk_position(track.lng[j - 2], lng_p, track.lng[j], t0, t_p, gap, s);
                // Speed in km/h from the earlier point to the candidate over s seconds. A
                // non-finite or too-high speed leaves the linear point in place.
                const double speed = haversine_km(lat_p, lng_p, cand_lat, cand_lng) / (s / 3600);
                if (std::isfinite(speed) && config.max_speed_kmh >= speed) {
                    lat = cand_lat;
                    lng = cand_lng;
                }
                break;
            }
            case InterpolationMethod::random_walk:
                // A non-positive step keeps the linear point and draws nothing.
                if (!(0 >= config.step_std_km)) random_offset(lat, lng, config.step_std_km, generator);
                break;
            }
            emit(lat, lng, t_new);
        }
        emit(track.lat[j], track.lng[j], track.seconds[j]);
    }
    return out;
}

InterpolatedColumns interpolate_trajectories(const GroupedColumns& columns, const InterpolationConfig& config) {
    auto tracks = map_user_tracks<InterpolatedTrack>(columns, [&](UserTrack track, TrackGatherer&, std::size_t g) {
        // A generator per user makes each user's output independent of thread scheduling.
        Xoshiro256pp generator(config.seed + g);
        return interpolate_points(track, config, generator);
    });
    InterpolatedColumns out;
    reserve_all(total_size(tracks), out.lat, out.lng, out.seconds, out.group);
    for (std::size_t g = 0; g < tracks.size(); ++g) {
        const InterpolatedTrack& t = tracks[g];
        out.lat.insert(out.lat.end(), t.lat.begin(), t.lat.end());
        out.lng.insert(out.lng.end(), t.lng.begin(), t.lng.end());
        out.seconds.insert(out.seconds.end(), t.seconds.begin(), t.seconds.end());
        // Repeats g once for every row of that user's track.
        out.group.insert(out.group.end(), t.lat.size(), g);
    }
    return out;
}

}  // namespace korvane::trajectory
