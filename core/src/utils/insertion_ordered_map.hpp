// A hash map that iterates in the order of first insertion, so that no result
// ever depends on hashing: entries live in a vector, the hash table maps a key
// to its entry's position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace korvane {

template <class Key, class Value, class Hash = boost::hash<Key>>
class InsertionOrderedMap {
public:
    using Entry = std::pair<Key, Value>;

    InsertionOrderedMap() = default;
    explicit InsertionOrderedMap(std::size_t expected) { reserve(expected); }

    void reserve(std::size_t expected) {
        positions_.reserve(expected);
        entries_.reserve(expected);
    }

    // The value of key, value-initialised first if the key is new; the flag
    // tells whether it was new.
    std::pair<Value&, bool> try_emplace(const Key& key) {
        auto [it, inserted] = positions_.try_emplace(key, entries_.size());
        if (inserted) entries_.emplace_back(key, Value{});
        return {entries_[it->second].second, inserted};
    }

    Value& operator[](const Key& key) { return try_emplace(key).first; }

    // Empties the map, keeping its storage for the next use.
    void clear() {
        positions_.clear();
        entries_.clear();
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The entries in first-insertion order.
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry> take_entries() && { return std::move(entries_); }

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    boost::unordered_flat_map<Key, std::size_t, Hash> positions_;
    std::vector<Entry> entries_;
};

}  // namespace korvane
