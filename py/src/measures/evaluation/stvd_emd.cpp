// stvd_emd.
#include <array>
#include <optional>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/evaluation/stvd_emd.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

namespace evaluation = korvane::measures;

// Names in positional order, used in the error messages of the eight array conversions.
constexpr std::array<const char*, 8> kArrayNames = {"lats_a", "lngs_a", "times_a", "weights_a",
                                                    "lats_b", "lngs_b", "times_b", "weights_b"};

PyObject* stvd_emd_body(const Arguments& args) {
    // Only arguments 0 to 7 are arrays; 8 to 12 are scalar settings.
    auto arrays = measures::import_arrays<8>(args);
    evaluation::StvdSettings settings;
    // get_or keeps the StvdSettings default when an argument is omitted.
    settings.alpha = args.get_or(8, settings.alpha, to_f64);
    settings.cyclical_period = args.get_or(9, settings.cyclical_period, to_f64);
    settings.reg = args.get_or(10, settings.reg, to_f64);
    settings.max_iter = args.get_or(11, settings.max_iter, to_u64);
    // tol has no settings default; omitted, it stays an empty optional.
    settings.tol = args.get_or(12, std::optional<double>(), to_f64);
    std::array<arrow::Float64Array, 8> columns;
    // All eight columns must be Float64 without nulls.
    for (std::size_t k = 0; k < columns.size(); ++k)
        columns[k] = arrow::downcast_non_null_array_f64(std::move(arrays[k]), kArrayNames[k]);
    const evaluation::StvdDistribution a{columns[0].values, columns[1].values, columns[2].values, columns[3].values};
    const evaluation::StvdDistribution b{columns[4].values, columns[5].values, columns[6].values, columns[7].values};
    // Input checks and the solve both run without the interpreter lock, after every Python
    // conversion is done.
    const double cost = compute_without_lock([&] {
        evaluation::check_stvd_inputs(a, b, settings);
        // The candidate configuration is always the default one.
        return evaluation::stvd_emd_core(a, b, settings, evaluation::StvdCandidateConfig{});
    });
    return from_f64(cost);
}

}  // namespace

KORVANE_FUNCTION(stvd_emd, "stvd_emd",
                 "(lats_a, lngs_a, times_a, weights_a, lats_b, lngs_b, times_b, weights_b, alpha=10.0, "
                 "cyclical_period=1440.0, reg=0.01, max_iter=200, tol=None)",
                 "", stvd_emd_body);

}  // namespace korvane::py
