#include "grouping/timestamp_column.hpp"

#include "frame/errors.hpp"
#include "measures/individual/time_ordering.hpp"

namespace korvane::py {

TimestampColumn extract_timestamp_column(arrow::ImportedArray array) {
    if (array.type().id != arrow::TypeId::Timestamp)
        raise_value_error("expected timestamp Arrow array for timestamps");
    arrow::TimestampArray column = arrow::timestamp_view(array);
    if (!column.ticks.contains_nulls()) return TimestampColumn(std::move(column));
    const auto& ticks = column.ticks;
    std::vector<std::int64_t> values(ticks.values.begin(), ticks.values.end());
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!ticks.validity.is_valid(i)) values[i] = kNullTimestamp;
    return TimestampColumn(std::move(values));
}

}  // namespace korvane::py
