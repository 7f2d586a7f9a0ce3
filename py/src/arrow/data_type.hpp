// Arrow data types as parsed from the C data interface's format strings, and
// their display form for messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ArrowSchema;

namespace korvane::py::arrow {

enum class TypeId : std::uint8_t {
    Null, Boolean,
    Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64,
    Float16, Float32, Float64,
    Binary, LargeBinary, Utf8, LargeUtf8, BinaryView, Utf8View, FixedSizeBinary,
    Decimal32, Decimal64, Decimal128, Decimal256,
    Date32, Date64, Time32, Time64, Timestamp, Duration, Interval,
    List, LargeList, ListView, LargeListView, FixedSizeList, Struct, Map,
    SparseUnion, DenseUnion, Dictionary, RunEndEncoded,
};

enum class TimeUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };
enum class IntervalUnit : std::uint8_t { YearMonth, DayTime, MonthDayNano };

struct DataType;

struct Field {
    std::string name;
    std::shared_ptr<const DataType> type;
    bool nullable = true;
    std::vector<std::pair<std::string, std::string>> metadata;
};

struct DataType {
    TypeId id = TypeId::Null;
    TimeUnit unit = TimeUnit::Second;               // Time32/64, Timestamp, Duration
    IntervalUnit interval = IntervalUnit::YearMonth;  // Interval
    std::int32_t width = 0;      // FixedSizeBinary bytes, FixedSizeList items per slot
    std::int32_t precision = 0;  // decimals
    std::int32_t scale = 0;
    std::string timezone;        // Timestamp; empty when naive
    std::vector<std::int8_t> type_codes;  // unions, one per child
    std::vector<Field> children;  // lists: the item; Struct, Map, unions: members; RunEndEncoded: run ends, values
    // Dictionary: the index (key) type and the value type.
    std::shared_ptr<const DataType> index_type;
    std::shared_ptr<const DataType> value_type;
    bool ordered = false;  // Dictionary
};

bool is_integer(TypeId id);
bool is_signed_integer(TypeId id);
// Bytes per value of a fixed-width type whose values are whole bytes (0 otherwise).
int fixed_byte_width(const DataType& type);

// The field of a schema, parsed recursively; ValueError for a malformed schema.
Field parse_field(const ArrowSchema& schema);

// The display form used in messages: Float16, Time64(µs), Duration(ms),
// FixedSizeBinary(16), Decimal128(10, 2), Dictionary(Int32, Utf8View), ...
std::string display(const DataType& type);

// The format string of a data type without children or dictionary.
std::string format_string(const DataType& type);

}  // namespace korvane::py::arrow
