// The core's view of Arrow's byte-string layouts: where the bytes of position
// p lie. The Arrow import validated every offset and view; the bounds kept here
// are the ones it saw. A position whose offsets or view no longer lie within
// them (the caller rewrote the buffers while a call ran) is invalid input, so
// no read ever leaves the buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "utils/errors.hpp"

namespace korvane {

// Utf8/Binary (Offset = int32_t) and LargeUtf8/LargeBinary (int64_t): position
// p is data[offsets[p], offsets[p + 1]). `offsets` points at the offset of
// position 0 (a slice's offsets are used as stored); `data_size` is the last
// offset of the array as validated (0 without a data buffer).
template <class Offset>
struct OffsetBytes {
    const Offset* offsets = nullptr;
    const char* data = nullptr;
    std::uint64_t data_size = 0;

    std::string_view bytes(std::uint64_t p) const {
        using Unsigned = std::make_unsigned_t<Offset>;
        // Each offset is read once, so the test and the slice see the same
        // values; a negative one is a huge unsigned value and fails the test.
        const auto start = static_cast<Unsigned>(offsets[p]), end = static_cast<Unsigned>(offsets[p + 1]);
        if (start > end || end > data_size) input_changed("the offsets of an Arrow byte-string array");
        return {data + start, static_cast<std::size_t>(end - start)};
    }
};

// Utf8View/BinaryView: 16-byte views; up to 12 bytes stand in the view itself,
// longer values in data buffer (word 2) at offset (word 3), within the size
// the import read for that buffer. The four-byte prefix of a long view is not
// consulted.
struct ViewBytes {
    static constexpr std::uint32_t kInlineLimit = 12;

    const std::uint8_t* views = nullptr;  // view of position 0
    std::span<const char* const> buffers;
    std::span<const std::int64_t> sizes;  // bytes of each data buffer, as validated

    std::string_view bytes(std::uint64_t p) const {
        const std::uint8_t* view = views + 16 * p;
        std::uint32_t length, buffer, offset;
        std::memcpy(&length, view, 4);
        if (length <= kInlineLimit) return {reinterpret_cast<const char*>(view + 4), length};
        std::memcpy(&buffer, view + 8, 4);
        std::memcpy(&offset, view + 12, 4);
        if (buffer >= buffers.size() || offset > static_cast<std::uint64_t>(sizes[buffer]) ||
            length > static_cast<std::uint64_t>(sizes[buffer]) - offset) {
            input_changed("the views of an Arrow byte-string array");
        }
        return {buffers[buffer] + offset, length};
    }
};

}  // namespace korvane
