// Boolean columns: at most three categories (false, true, null), found by a
// scan that stops once all three are seen, then one pass writing the codes.
#pragma once

#include <cstdint>

#include "factorize/result.hpp"

namespace korvane::factorize {

// `values` holds the value bits of the rows (its length is the row count);
// `validity` is consulted when `has_nulls`.
FactorizationResult factorize_booleans(const Validity& values, const Validity& validity, bool has_nulls, bool sort);

}  // namespace korvane::factorize
