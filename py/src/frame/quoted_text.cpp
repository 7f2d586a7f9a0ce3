#include "frame/quoted_text.hpp"

#include <fmt/format.h>

#include "frame/python.hpp"

namespace korvane::py {

namespace {

// Decodes one UTF-8 code point starting at text[i]; the input comes from a
// Python str, so it is valid UTF-8.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return text[i++];
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t cp = lead & (0x3F >> extra);
    ++i;
    for (; extra > 0 && i < text.size(); --extra, ++i) cp = (cp << 6) | (byte(i) & 0x3F);
    return cp;
}

}  // namespace

std::string quoted_for_message(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t begin = i;
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            default:
                // The interpreter's own Unicode tables, so the rule is exactly str.isprintable.
                if (!Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(cp))) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
                } else {
                    out.append(text.substr(begin, i - begin));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace korvane::py
