/*
 * Owns cells taken from allocate_large with its zeroing flag set, and returns them to free_large
 * with the same byte size. A move takes the pointer and size and leaves the source empty, so the
 * source's destructor frees nothing.
 */
#include "factorize/zeroed_cells.hpp"

#include <utility>

#include "utils/huge_pages.hpp"

namespace korvane::factorize {

ZeroedCells::ZeroedCells(std::uint64_t count)
    : cells_(static_cast<std::uint32_t*>(allocate_large(count * sizeof(std::uint32_t), true))), size_(count) {}

ZeroedCells::~ZeroedCells() { release(); }

ZeroedCells::ZeroedCells(ZeroedCells&& other) noexcept
    : cells_(std::exchange(other.cells_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ZeroedCells& ZeroedCells::operator=(ZeroedCells&& other) noexcept {
    if (this != &other) {
        release();
        cells_ = std::exchange(other.cells_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void ZeroedCells::release() noexcept {
    if (cells_) free_large(cells_, size_ * sizeof(std::uint32_t));
    cells_ = nullptr;
}

}  // namespace korvane::factorize
