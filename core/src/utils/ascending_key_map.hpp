// An ordered map for keys that mostly arrive in ascending order (per-user keys
// of rows grouped by user, say).
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace korvane {

// A key above every key present is appended to a sorted vector: no allocation
// per entry and no search. Any other new key goes into a tree. Every key lives in
// exactly one of the two (keys in the tree are below the vector's last key, which
// only grows), and iteration merges both in ascending key order.
template <class Key, class Value>
class AscendingKeyMap {
public:
    // The value of key, inserted as make() when absent (make is called only
    // then). The reference is valid until the next insertion.
    template <class Make>
    Value& find_or_emplace(const Key& key, Make&& make) {
        if (appended_.empty() || appended_.back().first < key) return appended_.emplace_back(key, make()).second;
        const auto in_order = std::lower_bound(appended_.begin(), appended_.end(), key,
                                               [](const Entry& e, const Key& k) { return e.first < k; });
        if (in_order->first == key) return in_order->second;
        const auto at = others_.lower_bound(key);
        if (at != others_.end() && at->first == key) return at->second;
        return others_.emplace_hint(at, key, make())->second;
    }

    // Room for n keys that arrive in ascending order.
    void reserve(std::size_t n) { appended_.reserve(n); }

    std::size_t size() const { return appended_.size() + others_.size(); }

    // Calls f(key, value) for every entry in ascending key order.
    template <class F>
    void for_each(F&& f) const {
        auto a = appended_.begin();
        auto b = others_.begin();
        while (a != appended_.end() || b != others_.end()) {
            if (b == others_.end() || (a != appended_.end() && a->first < b->first)) {
                f(a->first, a->second);
                ++a;
            } else {
                f(b->first, b->second);
                ++b;
            }
        }
    }

private:
    using Entry = std::pair<Key, Value>;
    std::vector<Entry> appended_;
    std::map<Key, Value> others_;
};

}  // namespace korvane
