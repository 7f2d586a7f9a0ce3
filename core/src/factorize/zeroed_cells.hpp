// A zero-filled table of u32 cells from a zeroing allocation: fresh pages
// need no fill pass, and untouched ones cost nothing. Large tables are read at
// random and get huge pages (utils/huge_pages.hpp).
#pragma once

#include <cstdint>
#include <span>

namespace korvane::factorize {

class ZeroedCells {
public:
    explicit ZeroedCells(std::uint64_t count);
    ~ZeroedCells();
    ZeroedCells(ZeroedCells&& other) noexcept;
    ZeroedCells& operator=(ZeroedCells&& other) noexcept;
    ZeroedCells(const ZeroedCells&) = delete;
    ZeroedCells& operator=(const ZeroedCells&) = delete;

    std::uint64_t size() const { return size_; }
    std::uint32_t* data() { return cells_; }
    const std::uint32_t* data() const { return cells_; }
    std::span<std::uint32_t> span() { return {cells_, size_}; }
    std::span<const std::uint32_t> span() const { return {cells_, size_}; }

private:
    void release() noexcept;
    std::uint32_t* cells_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace korvane::factorize
