// Numbers written into error messages.
#pragma once

#include <string>

namespace korvane {

// A double in plain decimal notation, never with an exponent, with the fewest
// digits that read back as the same value: 5 as "5", 2.5 as "2.5", 1e-7 as
// "0.0000001"; NaN as "NaN", the infinities as "inf" and "-inf".
std::string plain_decimal(double value);

}  // namespace korvane
