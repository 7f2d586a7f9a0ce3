// Quoting of user-supplied text inside error messages.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The text in double quotes with a backslash before an inner quote or
// backslash, the escapes \t \r \n \0, and \u{hex} for other control characters,
// so that an unknown option name shows exactly what was passed.
std::string quoted_for_message(std::string_view text);

// A double in plain decimal notation, never with an exponent, with the fewest
// digits that read back as the same value: 5 as "5", 2.5 as "2.5", 1e-7 as
// "0.0000001"; NaN as "NaN", the infinities as "inf" and "-inf".
std::string plain_decimal(double value);

}  // namespace korvane
