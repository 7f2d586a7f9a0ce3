/*
 * Turns the format strings, flags, metadata and child schemas of the Arrow C data interface into
 * Field and DataType trees, and renders those trees back as message text or as format strings.
 * parse_field enters at depth 0. parse_field_at checks the schema struct, parses its own format
 * with parse_format, checks the child count against expected_children, and recurses into the
 * children and any dictionary. A dictionary-encoded field becomes a Dictionary type that wraps its
 * index type and its value type. Malformed input ends in raise_value_error, either through
 * bad_format or with a direct message. display and format_string only walk a finished tree and
 * share no state with parsing.
 */
#include "arrow/data_type.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "arrow/c_data.hpp"
#include "frame/errors.hpp"

namespace korvane::py::arrow {

namespace {

// Producers may nest types arbitrarily; a bound keeps a hostile schema from
// exhausting the stack.
constexpr int kMaxNesting = 64;

// Marked noreturn so that callers such as parse_unit and the end of parse_format need no return
// after it. The message quotes the whole format string, not only the part that failed.
[[noreturn]] void bad_format(std::string_view format) {
    raise_value_error(fmt::format("invalid or unsupported Arrow format string '{}'", format));
}

// Parses a whole decimal field of a format string. from_chars must consume every character, so
// empty text (as in "w:") and trailing junk (as in "w:16x") are rejected, and out-of-range values
// fail through ec. A leading minus is accepted, which is why callers check the sign themselves.
std::int32_t parse_int(std::string_view text, std::string_view format) {
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) bad_format(format);
    return value;
}

// Splits on every separator and keeps empty parts. "10,,2" gives three parts with an empty middle
// one, and empty text gives a single empty part, which parse_int then rejects.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        // The last part runs to the end of text; each other part stops just before its separator.
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Maps the unit letter of time, timestamp and duration formats. Any other letter raises with the
// full format, so "ttx" fails here.
TimeUnit parse_unit(char c, std::string_view format) {
    switch (c) {
        case 's': return TimeUnit::Second;
        case 'm': return TimeUnit::Millisecond;
        case 'u': return TimeUnit::Microsecond;
        case 'n': return TimeUnit::Nanosecond;
        default: bad_format(format);
    }
}

// Decodes the C data interface metadata layout: an int32 pair count, then for each pair an int32
// key length, the key bytes, an int32 value length and the value bytes, all in native byte order.
// A null pointer means no metadata and yields an empty list. Keys and values are copied into
// strings, so the result does not point into the schema's memory.
std::vector<std::pair<std::string, std::string>> parse_metadata(const char* metadata) {
    std::vector<std::pair<std::string, std::string>> out;
    if (metadata == nullptr) return out;
    auto read_i32 = [&] {
        std::int32_t v;
        // memcpy is used rather than a cast because the lengths sit at arbitrary byte offsets.
        std::memcpy(&v, metadata, 4);
        metadata += 4;
        // A negative length would become a huge size_t in the string constructors below, so it is
        // refused here.
        if (v < 0) raise_value_error("invalid Arrow schema metadata: negative length");
        return v;
    };
    const std::int32_t count = read_i32();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t key_length = read_i32();
        std::string key(metadata, static_cast<std::size_t>(key_length));
        metadata += key_length;
        const std::int32_t value_length = read_i32();
        std::string value(metadata, static_cast<std::size_t>(value_length));
        metadata += value_length;
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// The data type of a format string, without its children.
DataType parse_format(std::string_view f) {
    // t starts as a default DataType, so simple types keep zero width, unit Second and no
    // timezone. simple only sets the id.
    DataType t;
    auto simple = [&](TypeId id) {
        t.id = id;
        return t;
    };
    // Every one-letter format is a type without parameters; any other single letter is
    // unsupported.
    if (f.size() == 1) {
        switch (f[0]) {
            case 'n': return simple(TypeId::Null);
            case 'b': return simple(TypeId::Boolean);
            case 'c': return simple(TypeId::Int8);
            case 'C': return simple(TypeId::UInt8);
            case 's': return simple(TypeId::Int16);
            case 'S': return simple(TypeId::UInt16);
            case 'i': return simple(TypeId::Int32);
            case 'I': return simple(TypeId::UInt32);
            case 'l': return simple(TypeId::Int64);
            case 'L': return simple(TypeId::UInt64);
            case 'e': return simple(TypeId::Float16);
            case 'f': return simple(TypeId::Float32);
            case 'g': return simple(TypeId::Float64);
            case 'z': return simple(TypeId::Binary);
            case 'Z': return simple(TypeId::LargeBinary);
            case 'u': return simple(TypeId::Utf8);
            case 'U': return simple(TypeId::LargeUtf8);
            default: bad_format(f);
        }
    }
    if (f == "vz") return simple(TypeId::BinaryView);
    if (f == "vu") return simple(TypeId::Utf8View);
    if (f.starts_with("w:")) {
        t.id = TypeId::FixedSizeBinary;
        // Fixed-size binary: "w:16" gives width 16. "w:-1" gets through parse_int but fails the
        // sign check.
        t.width = parse_int(f.substr(2), f);
        if (t.width < 0) bad_format(f);
        return t;
    }
    if (f.starts_with("d:")) {
        // Decimal: "d:10,2" has two parts and defaults to 128 bits, giving Decimal128(10, 2).
        // "d:10,2,64" gives Decimal64, whose precision limit is 18.
        const auto parts = split(f.substr(2), ',');
        if (parts.size() < 2 || parts.size() > 3) bad_format(f);
        t.precision = parse_int(parts[0], f);
        t.scale = parse_int(parts[1], f);
        const std::int32_t bits = parts.size() == 3 ? parse_int(parts[2], f) : 128;
        switch (bits) {
            case 32: t.id = TypeId::Decimal32; break;
            case 64: t.id = TypeId::Decimal64; break;
            case 128: t.id = TypeId::Decimal128; break;
            case 256: t.id = TypeId::Decimal256; break;
            default: bad_format(f);
        }
        // This is the largest precision for each width: 9, 18, 38 or 76 digits. bits must be one
        // of the four here because the switch raised otherwise. For example, "d:19,2,64" fails.
        const int max_precision = bits == 32 ? 9 : bits == 64 ? 18 : bits == 128 ? 38 : 76;
        if (t.precision < 1 || t.precision > max_precision) bad_format(f);
        return t;
    }
    if (f == "tdD") return simple(TypeId::Date32);
    if (f == "tdm") return simple(TypeId::Date64);
    // Time32 takes only seconds or milliseconds, and Time64 only micro- or nanoseconds. So the
    // four strings are matched whole before parse_unit reads the last letter.
    if (f == "tts" || f == "ttm") {
        t.id = TypeId::Time32;
        t.unit = parse_unit(f[2], f);
        return t;
    }
    if (f == "ttu" || f == "ttn") {
        t.id = TypeId::Time64;
        t.unit = parse_unit(f[2], f);
        return t;
    }
    // Timestamp: "tsu:UTC" gives microseconds with timezone "UTC", while "tsu:" leaves the
    // timezone empty, which is the naive form. The unit letter at index 2 still goes through
    // parse_unit.
    if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':') {
        t.id = TypeId::Timestamp;
        t.unit = parse_unit(f[2], f);
        t.timezone = std::string(f.substr(4));
        return t;
    }
    // Duration formats are exactly three characters, such as "tDm" for milliseconds.
    if (f.size() == 3 && f.starts_with("tD")) {
        t.id = TypeId::Duration;
        t.unit = parse_unit(f[2], f);
        return t;
    }
    // The interval letter decides the unit: M is year-month, D is day-time, n is month-day-nano.
    if (f == "tiM" || f == "tiD" || f == "tin") {
        t.id = TypeId::Interval;
        t.interval = f[2] == 'M' ? IntervalUnit::YearMonth : f[2] == 'D' ? IntervalUnit::DayTime
                                                                          : IntervalUnit::MonthDayNano;
        return t;
    }
    // Nested formats set only the id (plus width or type codes where they have them). Their
    // children come from the schema's child structs in parse_field_at.
    if (f == "+l") return simple(TypeId::List);
    if (f == "+L") return simple(TypeId::LargeList);
    if (f == "+vl") return simple(TypeId::ListView);
    if (f == "+vL") return simple(TypeId::LargeListView);
    if (f.starts_with("+w:")) {
        t.id = TypeId::FixedSizeList;
        // Fixed-size list: "+w:3" gives three items per slot.
        t.width = parse_int(f.substr(3), f);
        if (t.width < 0) bad_format(f);
        return t;
    }
    if (f == "+s") return simple(TypeId::Struct);
    if (f == "+m") return simple(TypeId::Map);
    if (f == "+r") return simple(TypeId::RunEndEncoded);
    // Unions: "+ud:0,1" gives a dense union with type codes 0 and 1, and each code must lie in
    // 0..127 to fit an int8. "+us:" with nothing after the colon leaves the codes empty, which
    // parse_field_at then accepts only with zero children.
    if (f.starts_with("+ud:") || f.starts_with("+us:")) {
        t.id = f[2] == 'd' ? TypeId::DenseUnion : TypeId::SparseUnion;
        if (f.size() > 4) {
            for (std::string_view code : split(f.substr(4), ',')) {
                const std::int32_t c = parse_int(code, f);
                if (c < 0 || c > 127) bad_format(f);
                t.type_codes.push_back(static_cast<std::int8_t>(c));
            }
        }
        return t;
    }
    // Every recognised format has returned above, so anything that reaches here raises.
    bad_format(f);
}

// How many children each nested type takes (-1: any number).
int expected_children(TypeId id) {
    switch (id) {
        case TypeId::List:
        case TypeId::LargeList:
        case TypeId::ListView:
        case TypeId::LargeListView:
        case TypeId::FixedSizeList:
        case TypeId::Map: return 1;
        case TypeId::RunEndEncoded: return 2;
        case TypeId::Struct:
        case TypeId::SparseUnion:
        case TypeId::DenseUnion: return -1;
        default: return 0;
    }
}

// Builds one Field from one schema struct and recurses through its children and its dictionary,
// each adding one to depth. A chain deeper than kMaxNesting (depth 65) raises before anything
// further is read.
Field parse_field_at(const ArrowSchema& schema, int depth) {
    if (depth > kMaxNesting) raise_value_error("Arrow schema is nested too deeply");
    // A null release callback marks a struct that was already released or moved out, whose other
    // members may no longer be valid. So it is checked before any of them are read.
    if (schema.release == nullptr) raise_value_error("Arrow schema was already released");
    if (schema.format == nullptr) raise_value_error("Arrow schema has no format string");
    Field field;
    // A null name becomes the empty string.
    field.name = schema.name ? schema.name : "";
    field.nullable = (schema.flags & ARROW_FLAG_NULLABLE) != 0;
    field.metadata = parse_metadata(schema.metadata);

    DataType type = parse_format(schema.format);
    // Struct and unions (-1) accept any child count, while the other types must match exactly. So
    // a list with two children, or an Int32 with one, is refused. A positive count also needs a
    // children array.
    const int wanted = expected_children(type.id);
    if (schema.n_children < 0 || (wanted >= 0 && schema.n_children != wanted) ||
        (schema.n_children > 0 && schema.children == nullptr)) {
        raise_value_error(fmt::format("Arrow schema of format '{}' has {} children", schema.format,
                                      schema.n_children));
    }
    // Each child pointer is checked before it is dereferenced, and children keep the schema's
    // order.
    for (std::int64_t i = 0; i < schema.n_children; ++i) {
        if (schema.children[i] == nullptr) raise_value_error("Arrow schema has a null child");
        type.children.push_back(parse_field_at(*schema.children[i], depth + 1));
    }
    // Each union child needs exactly one type code, so "+ud:0,1" with three children raises.
    const bool is_union = type.id == TypeId::SparseUnion || type.id == TypeId::DenseUnion;
    if (is_union && type.type_codes.size() != type.children.size()) {
        raise_value_error(fmt::format("Arrow union format '{}' does not match its {} children", schema.format,
                                      schema.n_children));
    }
    // children[0] exists because expected_children gave Map exactly one child. That child must be
    // the entries struct of key and value fields.
    if (type.id == TypeId::Map) {
        const DataType& entries = *type.children[0].type;
        if (entries.id != TypeId::Struct || entries.children.size() != 2) {
            raise_value_error("Arrow map type must have a struct child of two fields");
        }
    }
    // The first of the two run-end children holds the run ends, which must be a signed integer of
    // 16, 32 or 64 bits.
    if (type.id == TypeId::RunEndEncoded) {
        const TypeId ends = type.children[0].type->id;
        if (ends != TypeId::Int16 && ends != TypeId::Int32 && ends != TypeId::Int64) {
            raise_value_error("Arrow run-end encoded type must have int16, int32 or int64 run ends");
        }
    }

    // With a dictionary, the format parsed above is the index type and the dictionary schema
    // describes the values. From the values field only the type is kept; its name, nullability and
    // metadata are dropped. This field's own name, nullability and metadata stay.
    if (schema.dictionary != nullptr) {
        if (!is_integer(type.id)) {
            raise_value_error(fmt::format("Arrow dictionary index type must be an integer, got {}", display(type)));
        }
        Field values = parse_field_at(*schema.dictionary, depth + 1);
        DataType dict;
        dict.id = TypeId::Dictionary;
        dict.index_type = std::make_shared<const DataType>(std::move(type));
        dict.value_type = std::move(values.type);
        // The ordered flag is read from this schema's flags, not from the dictionary's.
        dict.ordered = (schema.flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0;
        field.type = std::make_shared<const DataType>(std::move(dict));
    } else {
        field.type = std::make_shared<const DataType>(std::move(type));
    }
    return field;
}

// Gives the unit text for display; "µs" is non-ASCII UTF-8. The trailing return covers values
// outside the enum.
const char* unit_symbol(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Second: return "s";
        case TimeUnit::Millisecond: return "ms";
        case TimeUnit::Microsecond: return "µs";
        case TimeUnit::Nanosecond: return "ns";
    }
    return "?";
}

// Gives the unit letter used in format strings, the inverse of parse_unit.
char unit_format(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Second: return 's';
        case TimeUnit::Millisecond: return 'm';
        case TimeUnit::Microsecond: return 'u';
        case TimeUnit::Nanosecond: return 'n';
    }
    return '?';
}

// Renders members as "name: type" joined by ", ", so a struct of a and b displays as Struct(a:
// Int32, b: Utf8).
std::string display_fields(const std::vector<Field>& fields) {
    std::string out;
    for (const Field& f : fields) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{}: {}", f.name, display(*f.type));
    }
    return out;
}

}  // namespace

// Counts the eight fixed-width integer types, signed and unsigned. Boolean and the temporal types
// are not integers here, so they are refused as dictionary indices.
bool is_integer(TypeId id) {
    switch (id) {
        case TypeId::Int8: case TypeId::UInt8: case TypeId::Int16: case TypeId::UInt16:
        case TypeId::Int32: case TypeId::UInt32: case TypeId::Int64: case TypeId::UInt64: return true;
        default: return false;
    }
}

// Only the four signed widths count.
bool is_signed_integer(TypeId id) {
    return id == TypeId::Int8 || id == TypeId::Int16 || id == TypeId::Int32 || id == TypeId::Int64;
}

// Boolean returns 0 because its values are bit-packed, and so do the variable-size and nested
// types. Interval widths follow the unit: year-month is 4 bytes, day-time 8, month-day-nano 16.
int fixed_byte_width(const DataType& type) {
    switch (type.id) {
        case TypeId::Int8: case TypeId::UInt8: return 1;
        case TypeId::Int16: case TypeId::UInt16: case TypeId::Float16: return 2;
        case TypeId::Int32: case TypeId::UInt32: case TypeId::Float32: case TypeId::Date32:
        case TypeId::Time32: case TypeId::Decimal32: return 4;
        case TypeId::Int64: case TypeId::UInt64: case TypeId::Float64: case TypeId::Date64:
        case TypeId::Time64: case TypeId::Timestamp: case TypeId::Duration: case TypeId::Decimal64: return 8;
        case TypeId::Decimal128: return 16;
        case TypeId::Decimal256: return 32;
        // Returns the width parsed from "w:N", so "w:16" gives 16.
        case TypeId::FixedSizeBinary: return type.width;
        case TypeId::Interval:
            return type.interval == IntervalUnit::YearMonth ? 4 : type.interval == IntervalUnit::DayTime ? 8 : 16;
        default: return 0;
    }
}

Field parse_field(const ArrowSchema& schema) { return parse_field_at(schema, 0); }

// Recursive. Lists, maps and run-end types read children[0] (and children[1]), which
// parse_field_at guarantees for parsed types; a DataType built by hand with these ids needs the
// same children.
std::string display(const DataType& t) {
    switch (t.id) {
        case TypeId::Null: return "Null";
        case TypeId::Boolean: return "Boolean";
        case TypeId::Int8: return "Int8";
        case TypeId::UInt8: return "UInt8";
        case TypeId::Int16: return "Int16";
        case TypeId::UInt16: return "UInt16";
        case TypeId::Int32: return "Int32";
        case TypeId::UInt32: return "UInt32";
        case TypeId::Int64: return "Int64";
        case TypeId::UInt64: return "UInt64";
        case TypeId::Float16: return "Float16";
        case TypeId::Float32: return "Float32";
        case TypeId::Float64: return "Float64";
        case TypeId::Binary: return "Binary";
        case TypeId::LargeBinary: return "LargeBinary";
        case TypeId::Utf8: return "Utf8";
        case TypeId::LargeUtf8: return "LargeUtf8";
        case TypeId::BinaryView: return "BinaryView";
        case TypeId::Utf8View: return "Utf8View";
        case TypeId::FixedSizeBinary: return fmt::format("FixedSizeBinary({})", t.width);
        case TypeId::Decimal32: return fmt::format("Decimal32({}, {})", t.precision, t.scale);
        case TypeId::Decimal64: return fmt::format("Decimal64({}, {})", t.precision, t.scale);
        case TypeId::Decimal128: return fmt::format("Decimal128({}, {})", t.precision, t.scale);
        case TypeId::Decimal256: return fmt::format("Decimal256({}, {})", t.precision, t.scale);
        case TypeId::Date32: return "Date32";
        case TypeId::Date64: return "Date64";
        case TypeId::Time32: return fmt::format("Time32({})", unit_symbol(t.unit));
        case TypeId::Time64: return fmt::format("Time64({})", unit_symbol(t.unit));
        case TypeId::Timestamp:
            // A timezone, when present, is quoted: Timestamp(µs, "UTC").
            return t.timezone.empty() ? fmt::format("Timestamp({})", unit_symbol(t.unit))
                                      : fmt::format("Timestamp({}, \"{}\")", unit_symbol(t.unit), t.timezone);
        case TypeId::Duration: return fmt::format("Duration({})", unit_symbol(t.unit));
        case TypeId::Interval:
            return t.interval == IntervalUnit::YearMonth ? "Interval(YearMonth)"
                   : t.interval == IntervalUnit::DayTime ? "Interval(DayTime)"
                                                         : "Interval(MonthDayNano)";
        case TypeId::List: return fmt::format("List({})", display(*t.children[0].type));
        case TypeId::LargeList: return fmt::format("LargeList({})", display(*t.children[0].type));
        case TypeId::ListView: return fmt::format("ListView({})", display(*t.children[0].type));
        case TypeId::LargeListView: return fmt::format("LargeListView({})", display(*t.children[0].type));
        case TypeId::FixedSizeList:
            return fmt::format("FixedSizeList({}, {})", t.width, display(*t.children[0].type));
        case TypeId::Struct: return fmt::format("Struct({})", display_fields(t.children));
        case TypeId::Map: return fmt::format("Map({})", display(*t.children[0].type));
        case TypeId::SparseUnion: return fmt::format("SparseUnion({})", display_fields(t.children));
        case TypeId::DenseUnion: return fmt::format("DenseUnion({})", display_fields(t.children));
        case TypeId::Dictionary:
            return fmt::format("Dictionary({}, {})", display(*t.index_type), display(*t.value_type));
        case TypeId::RunEndEncoded:
            return fmt::format("RunEndEncoded({}, {})", display(*t.children[0].type), display(*t.children[1].type));
    }
    // Reached only for an id outside the enum.
    return "Unknown";
}

// For a type that parse_format produced, writes a format string that parse_format reads back to
// the same id and parameters; dictionaries are the exception below. Children are not part of the
// string, because export_schema writes them as child schemas.
std::string format_string(const DataType& t) {
    switch (t.id) {
        case TypeId::Null: return "n";
        case TypeId::Boolean: return "b";
        case TypeId::Int8: return "c";
        case TypeId::UInt8: return "C";
        case TypeId::Int16: return "s";
        case TypeId::UInt16: return "S";
        case TypeId::Int32: return "i";
        case TypeId::UInt32: return "I";
        case TypeId::Int64: return "l";
        case TypeId::UInt64: return "L";
        case TypeId::Float16: return "e";
        case TypeId::Float32: return "f";
        case TypeId::Float64: return "g";
        case TypeId::Binary: return "z";
        case TypeId::LargeBinary: return "Z";
        case TypeId::Utf8: return "u";
        case TypeId::LargeUtf8: return "U";
        case TypeId::BinaryView: return "vz";
        case TypeId::Utf8View: return "vu";
        case TypeId::FixedSizeBinary: return fmt::format("w:{}", t.width);
        case TypeId::Decimal32: return fmt::format("d:{},{},32", t.precision, t.scale);
        case TypeId::Decimal64: return fmt::format("d:{},{},64", t.precision, t.scale);
        // 128 bits is the width parse_format assumes when none is given, so it is left out:
        // Decimal128(10, 2) gives "d:10,2".
        case TypeId::Decimal128: return fmt::format("d:{},{}", t.precision, t.scale);
        case TypeId::Decimal256: return fmt::format("d:{},{},256", t.precision, t.scale);
        case TypeId::Date32: return "tdD";
        case TypeId::Date64: return "tdm";
        // Both share the "tt" prefix and the unit letter tells them apart, since parse_format maps
        // s and m to Time32 and u and n to Time64.
        case TypeId::Time32:
        case TypeId::Time64: return fmt::format("tt{}", unit_format(t.unit));
        // A naive timestamp still ends with the colon: "tsu:".
        case TypeId::Timestamp: return fmt::format("ts{}:{}", unit_format(t.unit), t.timezone);
        case TypeId::Duration: return fmt::format("tD{}", unit_format(t.unit));
        case TypeId::Interval:
            return t.interval == IntervalUnit::YearMonth ? "tiM" : t.interval == IntervalUnit::DayTime ? "tiD" : "tin";
        case TypeId::List: return "+l";
        case TypeId::LargeList: return "+L";
        case TypeId::ListView: return "+vl";
        case TypeId::LargeListView: return "+vL";
        case TypeId::FixedSizeList: return fmt::format("+w:{}", t.width);
        case TypeId::Struct: return "+s";
        case TypeId::Map: return "+m";
        case TypeId::SparseUnion:
        case TypeId::DenseUnion: {
            // Codes are written in order and comma-separated, as in "+ud:0,1". With no codes the
            // string ends at the colon.
            std::string out = t.id == TypeId::SparseUnion ? "+us:" : "+ud:";
            for (std::size_t i = 0; i < t.type_codes.size(); ++i) {
                out += fmt::format("{}{}", i ? "," : "", static_cast<int>(t.type_codes[i]));
            }
            return out;
        }
        // Returns only the index type's format; the value type is not in this string.
        case TypeId::Dictionary: return format_string(*t.index_type);
        case TypeId::RunEndEncoded: return "+r";
    }
    // Fallback for an id outside the enum.
    return "n";
}

}  // namespace korvane::py::arrow
