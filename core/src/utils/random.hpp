// The module's one pseudo-random generator and its elementary draws.
//
// xoshiro256++ seeded by SplitMix64 expansion of a 64-bit seed. Every
// stochastic kernel draws from a generator of its own, seeded from values that do
// not depend on scheduling, so seeded results repeat bit for bit on any number
// of threads. tests/reference_random.py transcribes this file for the oracles.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "utils/errors.hpp"

namespace korvane {

inline constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ULL;

// The SplitMix64 output mix.
constexpr std::uint64_t splitmix64_finalize(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

class Xoshiro256pp {
public:
    using State = std::array<std::uint64_t, 4>;

    // SplitMix64 expansion: word k (k = 1..4) is splitmix64_finalize(seed + k * gamma).
    // An all-zero state, which would only ever output zeros, becomes the state of seed 0.
    explicit constexpr Xoshiro256pp(std::uint64_t seed) : s_(expand(seed)) {
        if (s_ == State{}) s_ = expand(0);
    }

    // A generator at a given state (the state must not be all zero).
    static constexpr Xoshiro256pp from_state(const State& state) {
        Xoshiro256pp g(0);
        g.s_ = state;
        return g;
    }

    constexpr const State& state() const { return s_; }

    constexpr std::uint64_t next_u64() {
        const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = std::rotl(s_[3], 45);
        return result;
    }

private:
    static constexpr State expand(std::uint64_t seed) {
        State s{};
        for (std::uint64_t k = 0; k < 4; ++k) s[k] = splitmix64_finalize(seed + (k + 1) * kGoldenGamma);
        return s;
    }

    State s_;
};

// A double in [0, 1) from the top 52 bits of one output: the bits placed under
// the exponent of 1.0 give a value in [1, 2), minus 1.0 (exact, so at most
// 1 - 2^-52). Consumes one output.
inline double uniform_unit_f64(Xoshiro256pp& g) {
    return std::bit_cast<double>((g.next_u64() >> 12) | 0x3FF0000000000000ULL) - 1.0;
}

// A double in [0, 1) from the top 53 bits of one output, (x >> 11) * 2^-53; it can
// be exactly 0. Consumes one output.
inline double uniform_unit_f64_53bit(Xoshiro256pp& g) {
    return static_cast<double>(g.next_u64() >> 11) * 0x1.0p-53;
}

// An integer in [0, n) by widening multiplication with rejection of the low
// word above the zone, so that every value is equally likely. The number of
// outputs consumed varies; n = 1 still consumes at least one.
inline std::uint64_t uniform_index_below(Xoshiro256pp& g, std::uint64_t n) {
    if (n == 0) panic("cannot sample empty range");
    const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
    for (;;) {
        const unsigned __int128 product = static_cast<unsigned __int128>(g.next_u64()) * n;
        if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
    }
}

// One 64-bit value from the operating system's random source, for calls made
// without a seed. Not reproducible by design.
std::uint64_t draw_master_seed();

}  // namespace korvane
