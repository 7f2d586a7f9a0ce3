// The message an InvalidInput (or another exception) carries, for tables of
// failing and passing cases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/errors.hpp"

// The message f() fails with, or nullopt when it passes.
template <class Exception = korvane::InvalidInput, class F>
std::optional<std::string> failure_of(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// A case of an indexed grouping over n rows and the message it fails with.
struct IndexedCase {
    std::uint64_t n;
    std::vector<std::uint64_t> sorted_indices, ends;
    std::optional<std::string> message;
};
