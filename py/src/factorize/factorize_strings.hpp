// The byte-string and dictionary arms of factorize_array.
#pragma once

#include "arrow/imported.hpp"
#include "factorize/result.hpp"

namespace korvane::py {

// Utf8, LargeUtf8, Utf8View, Binary, LargeBinary and BinaryView columns: one
// category per distinct byte string, nulls forming one more.
factorize::FactorizationResult factorize_byte_column(const arrow::ImportedArray& column, bool sort);

// Dictionary columns with Utf8 or LargeUtf8 values and an integer key type (the
// caller has checked both): the categories are the strings the rows use.
factorize::FactorizationResult factorize_dictionary_column(const arrow::ImportedArray& column, bool sort);

}  // namespace korvane::py
