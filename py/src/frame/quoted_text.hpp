// Quoting of user-supplied text inside error messages.
#pragma once

#include <string>
#include <string_view>

namespace korvane::py {

// The text (UTF-8 from a Python str) in double quotes with a backslash before
// an inner quote or backslash, the escapes \t \r \n \0, and \u{hex} for every
// other character that Python's str.isprintable rejects (controls, format
// characters, separators other than the space, private-use and unassigned
// code points), so that an unknown option name shows exactly what was passed
// and nothing in it can hide or rearrange the message.
std::string quoted_for_message(std::string_view text);

}  // namespace korvane::py
