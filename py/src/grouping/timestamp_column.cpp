#include "grouping/timestamp_column.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "frame/errors.hpp"
#include "frame/gil.hpp"
#include "grouping/time_ordering.hpp"
#include "utils/huge_pages.hpp"

namespace korvane::py {

TimestampColumn extract_timestamp_column(arrow::ImportedArray array) {
    if (array.type().id != arrow::TypeId::Timestamp)
        raise_value_error("expected timestamp Arrow array for timestamps");
    arrow::TimestampArray column = arrow::timestamp_view(array);
    if (!column.ticks.contains_nulls()) return TimestampColumn(std::move(column));
    const auto& ticks = column.ticks;
    // One pass over values and bitmap, spread over the pool: a sequential copy
    // (and first touch of every page) of a long column would cost more than
    // the ordering that follows.
    UninitVector<std::int64_t> values(ticks.size());
    advise_huge_pages(values.data(), values.size() * sizeof(std::int64_t));
    compute_with_lock([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), 1 << 15),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i)
                                  values[i] = ticks.validity.is_valid(i) ? ticks.values[i] : kNullTimestamp;
                          });
    });
    return TimestampColumn(std::move(values));
}

}  // namespace korvane::py
