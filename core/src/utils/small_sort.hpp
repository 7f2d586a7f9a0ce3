// Sorting of lists that are usually short: insertion sort up to 20 items, where
// it beats the general sort, std::sort above. Both orders are the same strict
// weak order `less`; equal items may end in either order, as with std::sort.
#pragma once

#include <algorithm>
#include <span>

namespace korvane {

template <class T, class Less>
void sort_short_lists(std::span<T> items, Less less) {
    if (items.size() > 20) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    for (std::size_t i = 1; i < items.size(); ++i) {
        T item = items[i];
        std::size_t j = i;
        for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = item;
    }
}

}  // namespace korvane
