// The canonical code of a daily movement graph of at most six places.
//
// A graph on n nodes is given by its adjacency bits: the edge u -> v sets bit
// n*n - 1 - (u*n + v), so the matrix reads row by row from the most significant
// used bit down. Node 0 is the home place and keeps its number; the other nodes
// are renumbered so that the bit pattern is as large as possible. Days of the
// same shape therefore share one code.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace korvane {

// Canonical bits in 0..35, node count in bits 36 and up; 0 for no node; -1 for
// a day with more than kMaxMotifNodes places.
using MotifCode = std::int64_t;

inline constexpr std::uint64_t kMaxMotifNodes = 6;
inline constexpr MotifCode kTooManyMotifNodes = -1;
inline constexpr int kMotifNodeCountShift = 36;

// The code of (n, bits). Requires n <= kMaxMotifNodes and no bit set at or
// above n*n (a broken invariant otherwise). For n = 1 or 2 no renumbering is
// tried: the bits are returned as they are.
MotifCode canonical_adjacency_code(std::uint64_t n, std::uint64_t bits);

// The adjacency bits of n nodes with the given directed edges (repeated edges
// count once). Throws InvalidInput when an edge names a node that is not below n,
// which would otherwise land on another edge's bit or outside the n*n bits.
std::uint64_t adjacency_bits(std::uint64_t n, std::span<const std::pair<std::uint32_t, std::uint32_t>> edges);

}  // namespace korvane
