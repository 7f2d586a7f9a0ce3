// Quoting of user-supplied text inside error messages.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The text in double quotes with a backslash before an inner quote or
// backslash, the escapes \t \r \n \0, and \u{hex} for other control characters,
// so that an unknown option name shows exactly what was passed.
std::string quoted_for_message(std::string_view text);

}  // namespace korvane
