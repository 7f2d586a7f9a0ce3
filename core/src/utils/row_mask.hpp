// Which rows a kernel may use, as the binding layer hands it over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace korvane {

// Per-row usability bytes, non-zero = usable; absent when no column read by
// the kernel holds a null.
using RowMask = std::optional<std::span<const std::uint8_t>>;

}  // namespace korvane
