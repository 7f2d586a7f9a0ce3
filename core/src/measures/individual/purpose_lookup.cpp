/*
 * Builds a hash map that gives each row's purpose code under a 64-bit key packing the row's user
 * ordinal and location code.
 */
#include "measures/individual/purpose_lookup.hpp"

#include "utils/errors.hpp"

namespace korvane {

PurposeLookup build_purpose_lookup(std::span<const std::uint32_t> user_idx,
                                   std::span<const std::uint32_t> location_code,
                                   std::span<const std::uint16_t> purpose_code) {
    if (location_code.size() != user_idx.size() || purpose_code.size() != user_idx.size()) {
        throw InvalidInput("lookup columns must have the same length");
    }
    PurposeLookup lookup;
    lookup.purposes.reserve(user_idx.size());
    for (std::size_t i = 0; i < user_idx.size(); ++i) {
        // For example, user 3 at location 7 gives key 12884901895. insert_or_assign lets a later
        // row with that key replace the earlier purpose.
        lookup.purposes.insert_or_assign(PurposeLookup::key(user_idx[i], location_code[i]), purpose_code[i]);
    }
    return lookup;
}

}  // namespace korvane
