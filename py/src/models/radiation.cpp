// The radiation model's Python functions: probabilities as lists, probabilities
// or rounded flows as Arrow triples, and sampled trip counts.
#include "models/radiation.hpp"

#include <string>

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// The four location columns of the Arrow functions: imported while the
// arguments are taken, downcast (in the same order) once all are.
struct RadiationColumns {
    // Holds each imported array until downcast moves it into the typed fields. After that the
    // imported slots are moved-from, so downcast runs once.
    arrow::ImportedArray imported[4];
    arrow::Float64Array latitudes, longitudes, relevances, tot_outflows;

    // Takes arguments 0 to 3 only. The caller reads argument 4 before calling downcast.
    explicit RadiationColumns(const Arguments& args) {
        for (std::size_t i = 0; i < 4; ++i) imported[i] = args.get(i, arrow::import_arrow);
    }
    // The order is fixed, so a failure is reported for the earliest bad column in latitudes,
    // longitudes, relevances, tot_outflows order.
    void downcast() {
        latitudes = arrow::downcast_non_null_array_f64(std::move(imported[0]), "latitudes");
        longitudes = arrow::downcast_non_null_array_f64(std::move(imported[1]), "longitudes");
        relevances = arrow::downcast_non_null_array_f64(std::move(imported[2]), "relevances");
        tot_outflows = arrow::downcast_non_null_array_f64(std::move(imported[3]), "tot_outflows");
    }
};

// Reads the typed views, so downcast must have been called first.
models::RadiationTriples radiation_triples(const RadiationColumns& c) {
    return models::radiation_od_probabilities(c.latitudes.values, c.longitudes.values, c.relevances.values,
                                              c.tot_outflows.values);
}

// Origins and destinations become UInt32 and values Float64. They are returned as one tuple of
// three arrays.
PyObject* triples_to_arrow(models::RadiationTriples&& triples) {
    const auto origins = arrow::uint32_values_to_arrow(std::move(triples.origins));
    const auto destinations = arrow::uint32_values_to_arrow(std::move(triples.destinations));
    const auto values = arrow::float64_values_to_arrow(std::move(triples.values));
    return arrow::arrow_triple_to_tuple(origins, destinations, values);
}

// Holds the interpreter lock throughout; the rows still run on the pool.
PyObject* model_radiation_probabilities_body(const Arguments& args) {
    using numpy::Array;
    // Every NumPy argument is taken before its values are read.
    const auto lat = args.get(0, Array<double>::take);
    const auto lng = args.get(1, Array<double>::take);
    const auto rel = args.get(2, Array<double>::take);
    const auto outflows = args.get(3, Array<double>::take);
    const auto lat_v = lat.values(), lng_v = lng.values(), rel_v = rel.values(), out_v = outflows.values();
    // compute_with_lock keeps the lock while the origin rows run on the pool.
    const models::RadiationTriples triples =
        compute_with_lock([&] { return models::radiation_od_probabilities(lat_v, lng_v, rel_v, out_v); });
    // The triples are copied into three Python lists, zero probabilities included.
    return tuple_of({Ref::steal(u32_list(triples.origins)), Ref::steal(u32_list(triples.destinations)),
                     Ref::steal(f64_list(triples.values))});
}

// The order is: columns, then out_format, then downcast, so every argument is bound before any
// conversion.
PyObject* model_radiation_flows_arrow_body(const Arguments& args) {
    RadiationColumns columns(args);
    const std::string out_format = args.get(4, to_string);
    columns.downcast();
    models::RadiationTriples triples = compute_without_lock([&] {
        models::RadiationTriples t = radiation_triples(columns);
        // Turns each probability into a rounded flow in place. For example, an outflow of 10 and p
        // = 0.04 give 0.4, which rounds to 0.
        if (out_format == "flows") models::radiation_expected_flows(t, columns.tot_outflows.values);
        // Runs after the flow conversion, so flows that round to 0 are dropped too, not only zero
        // probabilities.
        models::keep_positive_values(t);
        return t;
    });
    return triples_to_arrow(std::move(triples));
}

// Takes the same four columns as the flows function, with seed in place of out_format at position
// 4.
PyObject* model_radiation_sample_flows_arrow_body(const Arguments& args) {
    RadiationColumns columns(args);
    const std::uint64_t seed = args.get(4, to_u64);
    columns.downcast();
    // The probabilities are computed and sampled within one lock-free call. Each origin's trip
    // count comes from its tot_outflows entry.
    models::RadiationTriples flows = compute_without_lock([&] {
        return models::sample_radiation_flows(radiation_triples(columns), columns.tot_outflows.values, seed);
    });
    return triples_to_arrow(std::move(flows));
}

}  // namespace

KORVANE_FUNCTION(model_radiation_probabilities, "model_radiation_probabilities",
                 "(latitudes, longitudes, relevances, tot_outflows)",
                 "Radiation model probabilities from float64 NumPy arrays: for every origin whose tot_outflows "
                 "is not <= 0, every other location in ascending great-circle distance (ties by index) with "
                 "p = m_i * m_j / (1 - m_i / M) / ((m_i + s) * (m_i + s + m_j)), s being the relevance of the "
                 "destinations before it and M the total relevance. Returns three lists (origins, destinations, "
                 "probabilities), zero probabilities included.",
                 model_radiation_probabilities_body);

KORVANE_FUNCTION(model_radiation_flows_arrow, "model_radiation_flows_arrow",
                 "(latitudes, longitudes, relevances, tot_outflows, out_format)",
                 "The radiation probabilities of model_radiation_probabilities from Float64 Arrow columns; "
                 "out_format \"flows\" turns each into tot_outflows[origin] * p rounded half away from zero. "
                 "Only positive values are kept. Returns Arrow arrays (origins UInt32, destinations UInt32, "
                 "values Float64).",
                 model_radiation_flows_arrow_body);

KORVANE_FUNCTION(model_radiation_sample_flows_arrow, "model_radiation_sample_flows_arrow",
                 "(latitudes, longitudes, relevances, tot_outflows, seed)",
                 "Trip counts drawn from the radiation probabilities: each origin sends floor(max(tot_outflows, "
                 "0)) trips, each trip's destination drawn from the origin's probabilities, with one generator "
                 "seeded with seed. Returns the pairs that received trips as Arrow arrays (origins UInt32, "
                 "destinations UInt32, trips Float64), nearest destination first within an origin.",
                 model_radiation_sample_flows_arrow_body);

}  // namespace korvane::py
