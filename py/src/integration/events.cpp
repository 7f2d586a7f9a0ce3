// nearest_event_within_window.
#include "integration/events.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

using numpy::Array;

// All seven arrays are NumPy arrays taken by Array<T>::take: coordinates as double, times and
// original indices as int64.
PyObject* nearest_event_within_window_body(const Arguments& args) {
    const auto query_lat = args.get(0, Array<double>::take);
    const auto query_lng = args.get(1, Array<double>::take);
    const auto query_time = args.get(2, Array<std::int64_t>::take);
    const auto ref_lat = args.get(3, Array<double>::take);
    const auto ref_lng = args.get(4, Array<double>::take);
    const auto ref_time = args.get(5, Array<std::int64_t>::take);
    // These values, not positions in the sorted reference arrays, are what a match reports.
    const auto ref_index = args.get(6, Array<std::int64_t>::take);
    // The window is a signed int64 in the same millisecond unit as the times.
    const std::int64_t window_ms = args.get(7, to_i64);
    // Both structs only view the arrays above, which must stay alive until the search returns.
    const integration::QueryPoints queries{query_lat.values(), query_lng.values(), query_time.values()};
    const integration::ReferenceEvents events{ref_lat.values(), ref_lng.values(), ref_time.values(),
                                              ref_index.values()};
    // The search runs without the interpreter lock; the lambda uses only the views and window_ms.
    auto found = compute_without_lock([&] { return integration::nearest_events_in_windows(queries, events, window_ms); });
    // Both results become NumPy arrays with one entry per query point, holding -1 and inf where no
    // event falls in the window.
    return tuple_of({Ref::steal(numpy::array_from_vector(std::move(found.index))),
                     Ref::steal(numpy::array_from_vector(std::move(found.distance_m)))});
}

}  // namespace

KORVANE_FUNCTION(nearest_event_within_window, "nearest_event_within_window",
                 "(query_lat, query_lng, query_time_ms, ref_lat, ref_lng, ref_time_sorted_ms, ref_original_index, "
                 "window_ms)",
                 "For each query point, the nearest reference event whose time lies within window_ms of the\n"
                 "point's time (both ends included). The caller sorts the reference columns by time\n"
                 "(ref_time_sorted_ms non-decreasing) and passes as ref_original_index each event's position\n"
                 "before sorting, which is what a match reports. Coordinates are float64 degrees, times int64\n"
                 "epoch milliseconds. Returns (indices int64, distances_m float64), one entry per query:\n"
                 "-1 and inf where no event lies in the window; of equally near events the earliest wins.",
                 nearest_event_within_window_body);

}  // namespace korvane::py
