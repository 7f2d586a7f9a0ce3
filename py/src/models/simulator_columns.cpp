/*
 * Turns a finished SimulatedTrajectories into the Python result of either front-end. The result is
 * a tuple of four columns: agent ids, latitudes, longitudes and arrival times. For NumPy these are
 * arrays made directly from the vectors. For Arrow, all four arrays are built first and then
 * converted.
 */
#include "models/simulator_columns.hpp"

#include "frame/convert.hpp"

namespace korvane::py {

PyObject* trajectories_to_numpy(models::SimulatedTrajectories&& t) {
    return tuple_of({Ref::steal(numpy::array_from_vector(std::move(t.agent_ids))),
                     Ref::steal(numpy::array_from_vector(std::move(t.latitudes))),
                     Ref::steal(numpy::array_from_vector(std::move(t.longitudes))),
                     Ref::steal(numpy::array_from_vector(std::move(t.arrival_ts)))});
}

// All four Arrow arrays are built before any of them is converted. Each converted object is handed
// to the tuple through Ref::steal.
PyObject* trajectories_to_arrow(models::SimulatedTrajectories&& t) {
    const arrow::ResultArray agent_ids = arrow::int64_values_to_arrow(std::move(t.agent_ids));
    const arrow::ResultArray latitudes = arrow::float64_values_to_arrow(std::move(t.latitudes));
    const arrow::ResultArray longitudes = arrow::float64_values_to_arrow(std::move(t.longitudes));
    const arrow::ResultArray arrival_ts = arrow::int64_values_to_arrow(std::move(t.arrival_ts));
    return tuple_of({Ref::steal(agent_ids.to_python()), Ref::steal(latitudes.to_python()),
                     Ref::steal(longitudes.to_python()), Ref::steal(arrival_ts.to_python())});
}

}  // namespace korvane::py
