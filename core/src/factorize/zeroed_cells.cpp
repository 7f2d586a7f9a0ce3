#include "factorize/zeroed_cells.hpp"

#include <algorithm>
#include <new>

namespace korvane::factorize {

ZeroedCells::ZeroedCells(std::uint64_t count)
    : cells_(static_cast<std::uint32_t*>(std::calloc(std::max<std::uint64_t>(count, 1), sizeof(std::uint32_t)))),
      size_(count) {
    if (!cells_) throw std::bad_alloc();
}

}  // namespace korvane::factorize
