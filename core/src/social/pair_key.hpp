// Undirected node pairs packed into one integer.
#pragma once

#include <cstdint>
#include <utility>

namespace korvane {

// (first << 32) | second: the integer order of keys is the order of
// (first, second) compared as unsigned integers, so sorting keys sorts pairs.
using PairKey = std::uint64_t;

constexpr PairKey pair_key(std::uint32_t first, std::uint32_t second) {
    return (static_cast<PairKey>(first) << 32) | second;
}

// The canonical form of an undirected pair: the smaller id first.
constexpr PairKey canonical_pair_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? pair_key(a, b) : pair_key(b, a);
}

constexpr std::uint32_t pair_first(PairKey key) { return static_cast<std::uint32_t>(key >> 32); }
constexpr std::uint32_t pair_second(PairKey key) { return static_cast<std::uint32_t>(key); }

}  // namespace korvane
