// Find-or-insert in an ordered map whose keys mostly arrive in ascending order.
#pragma once

#include <iterator>

namespace korvane {

// The entry of key in map (a std::map), inserted with the value make() when
// absent. A key above every key already present goes in at the end without a
// search, so ascending keys cost O(1) each; any other key costs one lookup.
template <class Map, class Make>
typename Map::iterator find_or_emplace_ascending(Map& map, const typename Map::key_type& key, Make&& make) {
    auto at = map.end();
    if (!map.empty() && !map.key_comp()(std::prev(at)->first, key)) at = map.lower_bound(key);
    if (at != map.end() && !map.key_comp()(key, at->first)) return at;
    return map.emplace_hint(at, key, make());
}

}  // namespace korvane
