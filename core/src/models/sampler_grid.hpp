// The waiting-time sampler's attempts on the grid of its draws. u1 and u2 are
// multiples of 2^-52 in [0, 1), so an attempt is a pair of grid points, and a
// share of attempts is a count of pairs. Where the roundings of a wait decide
// its whole seconds (a scale of a few ulps of xmin, or powers so steep that only
// the waits a few ulps above xmin are accepted), the law in exact arithmetic
// says little about the sampler; these sums follow its own arithmetic instead.
#pragma once

#include <cstdint>

namespace korvane::models {

// The values each of u1 and u2 takes.
inline constexpr std::uint64_t kDrawGridPoints = std::uint64_t{1} << 52;

// The attempts of sample_waiting_time_hours(xmin, 1 / scale, exponent).
struct SamplerGrid {
    double xmin;      // hours
    double scale;     // hours, finite
    double exponent;  // the power's

    // The wait that u1 = k 2^-52 proposes, in hours.
    double wait_h(std::uint64_t k) const;
    // Its seconds before they are truncated (the product seconds_from_hours takes).
    double wait_s(std::uint64_t k) const { return wait_h(k) * 3600.0; }
    // How many of the 2^52 values of u2 accept that proposal: 2^52 where its
    // power is at least 1, none where it is 0 or NaN. Non-increasing in k but
    // for the last bit of the powers of exponents under 2^20 (a step each).
    std::uint64_t accepting_draws(std::uint64_t k) const;
};

// The least k in [begin, end) whose wait has at least `seconds` whole seconds
// (seconds a whole number), or end where none has. Waits grow with k.
std::uint64_t first_reaching(const SamplerGrid& grid, double seconds, std::uint64_t begin, std::uint64_t end);

// The greatest k that some u2 accepts (k = 0, the wait xmin, always is).
std::uint64_t last_accepted(const SamplerGrid& grid);

// Of all attempts, the share with u1 = k 2^-52 for k in [begin, end) that u2
// accepts, between least and most: the sum of accepting_draws over the range,
// evaluated at its ends and at the midpoints of the stretches whose bounds lie
// furthest apart, until the bounds are within 2^-8 of each other or 256
// points are evaluated (a drop spread smoothly over many points is then bound
// to within a few per cent, a few steps exactly). Exact where the accepting
// draws are constant between the points evaluated, as for exponents of at
// most 0 (every attempt accepted).
struct ShareBounds {
    double least, most;
};
ShareBounds accepted_share(const SamplerGrid& grid, std::uint64_t begin, std::uint64_t end);

}  // namespace korvane::models
