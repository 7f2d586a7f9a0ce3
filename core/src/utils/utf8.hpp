// UTF-8 validation of byte strings.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

// True when bytes is well-formed UTF-8: shortest-form sequences only, no
// surrogates, no code point above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True when position `at` of bytes starts a character (or is the end): a byte
// string cut there leaves both halves well-formed if the whole was.
inline bool is_utf8_boundary(std::string_view bytes, std::size_t at) {
    return at >= bytes.size() || (static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80;
}

}  // namespace korvane
