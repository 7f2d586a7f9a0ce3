/*
 * Merges per-chunk first-row tables and turns the column's table into codes. purpose_code_table
 * sorts the entries by first row, writes each entry's rank over its row inside the same map, and
 * records the null and HOME codes.
 */
#include "measures/individual/purpose_encoding.hpp"

#include <utility>

#include "utils/errors.hpp"

namespace korvane {

void PurposeFirstRows::merge(PurposeFirstRows&& other) {
    // Swapping makes the larger map stay in place. null_row is not swapped but folded in with
    // see_null.
    if (other.strings.size() > strings.size()) std::swap(strings, other.strings);
    if (other.null_row) see_null(*other.null_row);
    // see keeps the smaller row, and past over_limit it drops new strings.
    for (const auto& [value, row] : other.strings) see(value, row);
    other.strings.clear();
}

PurposeCodeTable purpose_code_table(PurposeFirstRows&& column) {
    PurposeCodeTable table;
    table.code_count = column.strings.size() + (column.null_row ? 1 : 0);
    // Checked before any uint16 cast: codes then run 0..65533 and never equal kNoPurposeCode.
    if (table.code_count > kMaxPurposeCodes) {
        throw InvalidInput("motif purpose encoding supports at most 65,534 distinct values");
    }
    // Entries by first row; a null entry is the one without a string. The rows
    // are pairwise distinct, so the order needs no tie-break.
    std::vector<std::pair<std::uint64_t, std::uint64_t*>> entries;
    entries.reserve(table.code_count);
    // The pointer lets the sorted rank be written back into the map entry that held the row.
    for (auto& [value, row] : column.strings) entries.emplace_back(row, &row);
    if (column.null_row) entries.emplace_back(*column.null_row, nullptr);
    // For example, "A" at row 5, "B" at row 2 and null at row 3 sort to B, null, A and get codes
    // 0, 1 and 2.
    std::sort(entries.begin(), entries.end());
    for (std::size_t code = 0; code < entries.size(); ++code) {
        if (entries[code].second == nullptr) {
            table.null_code = static_cast<std::uint16_t>(code);
        } else {
            *entries[code].second = code;
        }
    }
    table.codes = std::move(column.strings);
    if (const auto it = table.codes.find(std::string_view("HOME")); it != table.codes.end()) {
        table.home_code = static_cast<std::uint16_t>(it->second);
    }
    return table;
}

}  // namespace korvane
