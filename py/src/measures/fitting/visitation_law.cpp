// bin_visitation_law_arrow.
#include "measures/fitting/visitation_law.hpp"

#include "factorize/factorize_array.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

PyObject* bin_visitation_law_arrow_body(const Arguments& args) {
    // Four arrays are imported. The bin count and the distance bin width are read from positions 4
    // and 5, after them.
    auto arrays = measures::import_arrays<4>(args);
    const std::uint64_t n_bins = args.get(4, to_u64);
    const double width = args.get(5, to_f64);
    // The numeric columns are downcast while the lock is held. The identifier arrays stay as
    // imported until the factorization below.
    const auto r_km = arrow::downcast_non_null_array_f64(std::move(arrays[2]), "r_km");
    const auto f = arrow::downcast_non_null_array_f64(std::move(arrays[3]), "f");
    VisitationLawBins bins = compute_without_lock([&] {
        // The identifiers are coded before the options are checked.
        const auto users = factorize_array_codes(arrays[0]);
        // Users are coded before locations. Both code vectors live only inside the lambda, which
        // suffices because binning runs in the same call.
        const auto locations = factorize_array_codes(arrays[1]);
        return bin_visitation_law({users, locations, r_km.values, f.values}, n_bins, width);
    });
    // Returns (centres, means) as a pair of float64 Arrow arrays.
    return arrow::arrow_pair_to_tuple(arrow::float64_values_to_arrow(std::move(bins.centres)),
                                      arrow::float64_values_to_arrow(std::move(bins.means)));
}

}  // namespace

KORVANE_FUNCTION(bin_visitation_law_arrow, "bin_visitation_law_arrow",
                 "(user_ids, location_ids, r_km, f, n_bins, distance_bin_width_km)",
                 "Bin visitation-law observations directly from Arrow columns.\n"
                 "\n"
                 "Identifier arrays are factorized inside the extension so callers do not\n"
                 "need dataframe-specific categorical conversions. Numeric arrays must be\n"
                 "non-null float64 Arrow arrays.",
                 bin_visitation_law_arrow_body);

}  // namespace korvane::py
