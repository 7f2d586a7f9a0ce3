// The attack kinds of the privacy risk assessment: what an attacker is assumed
// to know about a target.
#pragma once

#include <cstdint>

namespace korvane::privacy {

// Record attacks know rows of the target (by location, in order, or with their
// time keys); profile attacks know entries of its list of distinct locations.
enum class PrivacyAttack : std::uint8_t {
    location,
    sequence,
    time,
    unique_location,
    frequency,
    probability,
    proportion,
    home_work,
};

inline bool is_profile_attack(PrivacyAttack attack) { return attack >= PrivacyAttack::unique_location; }

}  // namespace korvane::privacy
