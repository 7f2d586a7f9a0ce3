// encode_motif_purposes: dense uint16 codes of a stream of visit-purpose
// strings, numbered by first appearance, with the code of "HOME".
//
// The lock stays held while the passes run on the pool; their work touches no
// Python object.
#include <fmt/format.h>

#include "arrow/data_type.hpp"
#include "arrow/export.hpp"
#include "arrow/imported.hpp"
#include "arrow/views.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/purpose_encoding.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

// One chunk of strings in the shape the encoding passes read.
template <class View>
struct StringChunk {
    View view;
    std::size_t size() const { return view.size(); }
    bool is_null(std::size_t i) const { return !view.validity.is_valid(i); }
    std::string_view value(std::size_t i) const { return view.value(i); }
};

// Calls f with the chunk as a StringChunk of its layout.
template <class F>
void with_string_chunk(const arrow::ImportedArray& chunk, F&& f) {
    switch (chunk.type().id) {
        case arrow::TypeId::Utf8: return f(StringChunk{arrow::binary_view<std::int32_t>(chunk)});
        case arrow::TypeId::LargeUtf8: return f(StringChunk{arrow::binary_view<std::int64_t>(chunk)});
        case arrow::TypeId::Utf8View: return f(StringChunk{arrow::binary_view_array(chunk)});
        default: korvane::panic("purpose chunk of a type that passed no string check");
    }
}

PyObject* encode_motif_purposes_body(const Arguments& args) {
    const arrow::ImportedStream stream = args.get(0, arrow::import_arrow_stream);
    for (const auto& chunk : stream.chunks) {
        const auto id = chunk.type().id;
        if (id != arrow::TypeId::Utf8 && id != arrow::TypeId::LargeUtf8 && id != arrow::TypeId::Utf8View) {
            raise_value_error(fmt::format("expected string Arrow chunks for purposes, got {}", arrow::display(chunk.type())));
        }
    }
    auto [codes, table] = compute_with_lock([&] {
        // One chunk at a time, rows numbered globally in stream order.
        korvane::PurposeFirstRows column;
        std::uint64_t offset = 0;
        for (const auto& chunk : stream.chunks) {
            if (column.over_limit()) break;  // the numbering below raises the limit error
            with_string_chunk(chunk, [&](const auto& strings) { column.merge(korvane::purpose_first_rows(strings, offset)); });
            offset += chunk.length();
        }
        korvane::PurposeCodeTable table = korvane::purpose_code_table(std::move(column));
        std::vector<std::uint16_t> codes(offset);
        offset = 0;
        for (const auto& chunk : stream.chunks) {
            with_string_chunk(chunk, [&](const auto& strings) {
                korvane::code_purposes(strings, table, std::span(codes).subspan(offset, strings.size()));
            });
            offset += chunk.length();
        }
        return std::pair(std::move(codes), std::move(table));
    });
    return tuple_of({Ref::steal(checked(arrow::values_to_arrow(std::move(codes)).to_python())),
                     Ref::steal(from_u64(table.home_code)), Ref::steal(from_u64(table.code_count))});
}

}  // namespace

KORVANE_FUNCTION(encode_motif_purposes, "encode_motif_purposes", "(values)",
                 "Encodes a stream of visit-purpose strings (any object with __arrow_c_stream__ whose chunks are\n"
                 "Utf8, LargeUtf8 or Utf8View) as dense codes numbered in order of first appearance, all nulls\n"
                 "sharing one code.\n\n"
                 "Returns (codes, home_code, n_codes): a UInt16 array with one code per row, the code of the\n"
                 "value \"HOME\" (65535 when no row holds it) and the number of codes. At most 65,534 codes.",
                 encode_motif_purposes_body);

}  // namespace korvane::py
