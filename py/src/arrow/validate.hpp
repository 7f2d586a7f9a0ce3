// Full validation of an exported C array tree against its data type.
#pragma once

#include <memory>

#include "arrow/imported.hpp"

namespace korvane::py::arrow {

// Reads and checks the C array of `type` recursively; ValueError naming the
// problem for anything malformed. Nothing beyond what the checks established is
// ever read, so a malformed array cannot cause an out-of-bounds read here.
ArrayData validate_array(const ArrowArray& array, const std::shared_ptr<const DataType>& type);

// Set bits of bitmap `bits` in [offset, offset + length).
std::int64_t count_set_bits(const std::uint8_t* bits, std::int64_t offset, std::int64_t length);

}  // namespace korvane::py::arrow
