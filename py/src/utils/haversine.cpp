// haversine_km and haversine_m_batch.
#include "utils/haversine.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// Converts the four scalars, computes the distance under the lock since it is a single evaluation,
// and returns it as a Python float in kilometres.
PyObject* haversine_km_body(const Arguments& args) {
    const auto [lat1, lon1, lat2, lon2] = float_arguments<4>(args);
    return from_f64(korvane::haversine_km(lat1, lon1, lat2, lon2));
}

PyObject* haversine_m_batch_body(const Arguments& args) {
    using numpy::Array;
    // Read in place: each distance reads its own four values once, and only the lengths are checked.
    const auto lat1 = args.get(0, Array<double>::take_in_place);
    const auto lng1 = args.get(1, Array<double>::take_in_place);
    const auto lat2 = args.get(2, Array<double>::take_in_place);
    const auto lng2 = args.get(3, Array<double>::take_in_place);
    // The spans are taken while the lock is held; only haversine_m_batch reads them with the lock
    // released. The four array handles stay alive as locals until the body returns.
    const auto v1 = lat1.values(), v2 = lng1.values(), v3 = lat2.values(), v4 = lng2.values();
    auto metres = compute_without_lock([&] { return korvane::haversine_m_batch(v1, v2, v3, v4); });
    // The vector of metres is moved into a new NumPy array, one distance per input position.
    return numpy::array_from_vector(std::move(metres));
}

}  // namespace

KORVANE_FUNCTION(haversine_km, "haversine_km", "(lat1, lon1, lat2, lon2)",
                 "Great-circle distance in kilometres between two points given in degrees.",
                 haversine_km_body);

KORVANE_FUNCTION(haversine_m_batch, "haversine_m_batch", "(lat1, lng1, lat2, lng2)",
                 "Element-wise great-circle distances in metres between points of four float64 arrays.",
                 haversine_m_batch_body);

}  // namespace korvane::py
