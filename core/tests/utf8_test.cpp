/*
 * Checks the UTF-8 validator on well-formed and malformed byte strings, and the boundary test on
 * each index of a short string that ends in a two-byte sequence.
 */
#include <string>

#include <gtest/gtest.h>

#include "utils/utf8.hpp"

namespace korvane {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
    using namespace std::string_literals;
    // The last entry is built with an explicit length so the embedded NUL stays in the string; a
    // plain literal would stop at it.
    for (const std::string& s : {""s, "plain ascii text longer than a word"s, "caf\xC3\xA9"s, "\xE2\x82\xAC"s,
                                "\xF0\x9F\x98\x80"s, "\xF4\x8F\xBF\xBF"s, "\xED\x9F\xBF"s, std::string("a\0b", 3)}) {
        EXPECT_TRUE(is_valid_utf8(s)) << s;
    }
}

TEST(Utf8, RejectsMalformedSequences) {
    for (const std::string s : {
             "\x80",              // lone continuation
             "\xC3",              // truncated
             "abcdefgh\xC3",      // truncated after the ASCII fast path
             "\xC0\xAF",          // overlong two-byte
             "\xE0\x80\xAF",      // overlong three-byte
             "\xF0\x80\x80\xAF",  // overlong four-byte
             "\xED\xA0\x80",      // surrogate
             "\xF4\x90\x80\x80",  // above U+10FFFF
             "\xF5\x80\x80\x80",  // invalid lead
             "\xE2\x28\xA1",      // bad continuation
             "\xFF",
         }) {
        EXPECT_FALSE(is_valid_utf8(s)) << s;
    }
}

TEST(Utf8, BoundaryIsNotInsideACharacter) {
    // Index 2 lies between the lead byte and its continuation byte, and index 3 equals the size,
    // so the end of the string counts as a boundary.
    const std::string s = "a\xC3\xA9";
    EXPECT_TRUE(is_utf8_boundary(s, 0));
    EXPECT_TRUE(is_utf8_boundary(s, 1));
    EXPECT_FALSE(is_utf8_boundary(s, 2));
    EXPECT_TRUE(is_utf8_boundary(s, 3));
}

}  // namespace
}  // namespace korvane
