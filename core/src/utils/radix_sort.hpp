// Parallel sort of unsigned 64-bit keys.
#pragma once

#include <cstdint>
#include <span>

namespace korvane {

// Sorts the keys ascending, in place, with a parallel least-significant-digit
// radix sort over the bits that some key has set. Equal keys are
// indistinguishable, so the result is the same for any thread count. Meant for
// large inputs: it allocates one scratch copy of the keys.
void parallel_radix_sort(std::span<std::uint64_t> keys);

}  // namespace korvane
