/*
 * Writes a double in plain decimal. It takes the shortest round-trip scientific form from
 * std::to_chars and strips the sign and point to leave the significant digits. It then places
 * those digits around the point according to the exponent.
 */
#include "utils/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace korvane {

std::string plain_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest round-trip digits, then placed around the decimal point.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = sci.find('e');
    std::string digits;
    bool negative = false;
    for (char c : sci.substr(0, e)) {
        if (c == '-') negative = true;
        else if (c != '.') digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    std::string out = negative ? "-" : "";
    // For example, "1e-07" gives digits "1" and exponent -7, so six zeros follow "0." and the
    // result is "0.0000001".
    if (exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto int_digits = static_cast<std::size_t>(exponent) + 1;
        // All digits are integer digits here, padded with zeros: "5e+00" gives "5", and "1.5e+02"
        // gives "15" plus one zero, "150".
        if (digits.size() <= int_digits) {
            out += digits + std::string(int_digits - digits.size(), '0');
        } else {
            // For example, "2.5e+00" has one integer digit, giving "2" then ".5".
            out += digits.substr(0, int_digits) + "." + digits.substr(int_digits);
        }
    }
    return out;
}

}  // namespace korvane
