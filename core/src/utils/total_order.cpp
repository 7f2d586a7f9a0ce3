#include "utils/total_order.hpp"

#include <tbb/task_arena.h>

#include "utils/radix_sort.hpp"

namespace korvane {

std::vector<double> sorted_in_total_order(std::span<const double> values) {
    // Unsigned keys in the same order: the signed key with its sign bit flipped.
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    std::vector<std::uint64_t> keys(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        keys[i] = static_cast<std::uint64_t>(total_order_key(values[i])) ^ kSign;
    // A one-thread arena keeps the sort on the calling thread.
    tbb::task_arena calling_thread(1);
    calling_thread.execute([&] { parallel_radix_sort(keys); });
    std::vector<double> out(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) out[i] = from_total_order_key(static_cast<std::int64_t>(keys[i] ^ kSign));
    return out;
}

}  // namespace korvane
