// factorize_array: the single entry of the column factorizer for the bodies
// (factorize_arrow and the collective measures that code identifier columns).
#pragma once

#include "arrow/imported.hpp"
#include "arrow/views.hpp"
#include "factorize/result.hpp"

namespace korvane::py {

// Which path an integer, date or timestamp column takes: the dense path when
// its rules accept the column, else the hash path. The test hooks force one.
enum class FactorizeRoute { automatic, dense, hashed };

// An Arrow column's validity bitmap as the factorizer reads it.
inline factorize::Validity bitmap_of(const arrow::Validity& v, std::uint64_t rows) {
    return {v.bits, static_cast<std::uint64_t>(v.offset), rows};
}

// Codes and representatives of one column of any supported Arrow type. An
// unsupported type throws InvalidInput ("unsupported Arrow dtype for
// factorization: {}", "unsupported dictionary key dtype for factorization: {}");
// the code limit is a panic. Runs without the interpreter lock, on the pool of
// the calling thread.
factorize::FactorizationResult factorize_array(const arrow::ImportedArray& column, bool sort,
                                               FactorizeRoute route = FactorizeRoute::automatic);

// The codes alone, in order of first appearance, for bodies that only compare
// identifiers; the same errors as factorize_array.
factorize::CodeVector factorize_array_codes(const arrow::ImportedArray& column);

}  // namespace korvane::py
