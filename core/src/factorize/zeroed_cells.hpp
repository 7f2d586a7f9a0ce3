// A zero-filled table of u32 cells from a zeroing allocation: fresh pages
// need no fill pass, and untouched ones cost nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace korvane::factorize {

class ZeroedCells {
public:
    explicit ZeroedCells(std::uint64_t count);
    std::uint64_t size() const { return size_; }
    std::uint32_t* data() { return cells_.get(); }
    const std::uint32_t* data() const { return cells_.get(); }
    std::span<std::uint32_t> span() { return {cells_.get(), size_}; }
    std::span<const std::uint32_t> span() const { return {cells_.get(), size_}; }

private:
    struct Free {
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint32_t[], Free> cells_;
    std::uint64_t size_;
};

}  // namespace korvane::factorize
