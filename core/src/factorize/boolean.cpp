/*
 * Codes a boolean column into at most three categories (false, true, null). A first scan records
 * the first row of each category and stops once all three are seen. A second pass writes each
 * row's code from a three-entry table. Without `sort` the codes follow first appearance; with it
 * they follow false, true, null.
 */
#include "factorize/boolean.hpp"

#include <array>
#include <optional>

#include "utils/errors.hpp"

namespace korvane::factorize {

FactorizationResult factorize_booleans(const Validity& values, const Validity& validity, bool has_nulls, bool sort) {
    const std::uint64_t n = values.length;
    check_invariant(values.bits != nullptr || n == 0, "boolean column without value bits");
    if (has_nulls) validity.check_covers(n);
    // Category of a row: 0 false, 1 true, 2 null.
    const auto category = [&](std::uint64_t r) -> unsigned {
        if (has_nulls && !validity.valid(r)) return 2;
        return values.valid(r) ? 1 : 0;
    };
    std::array<std::optional<std::uint64_t>, 3> first_row;
    std::array<std::uint32_t, 3> code{};
    FactorizationResult out;
    unsigned found = 0;
    // Later rows cannot add a category, so the scan stops at three; only the code-writing pass
    // reads every row.
    for (std::uint64_t r = 0; r < n && found < 3; ++r) {
        auto& first = first_row[category(r)];
        if (first) continue;
        first = r;
        ++found;
        // Unsorted example: rows null, false, true, false get null 0, false 1, true 2.
        if (!sort) code[category(r)] = push_new_code(out.representatives, r);
    }
    // Sorted, absent categories are skipped: rows true, null give true 0 and null 1.
    if (sort)
        for (unsigned c = 0; c < 3; ++c)
            if (first_row[c]) code[c] = push_new_code(out.representatives, *first_row[c]);
    out.codes.resize(n);
    for (std::uint64_t r = 0; r < n; ++r) out.codes[r] = code[category(r)];
    return out;
}

}  // namespace korvane::factorize
