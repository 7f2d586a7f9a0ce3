// fit_truncated_powerlaw_grid.
#include "measures/fitting/truncated_powerlaw.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

PyObject* fit_truncated_powerlaw_grid_body(const Arguments& args) {
    // Argument 0 must be a float64 NumPy array, and argument 1 converts to an unsigned 64-bit bin
    // count.
    const auto array = args.get(0, numpy::Array<double>::take);
    const std::uint64_t n_bins = args.get(1, to_u64);
    const auto values = array.values();
    // Copied while the lock is held: the fit then runs without it.
    std::vector<double> copy(values.begin(), values.end());
    // The copy is moved into the fit, and the lambda refers only to the copy, never to the NumPy
    // array.
    const TruncatedPowerLawResult result =
        compute_without_lock([&] { return fit_truncated_powerlaw_grid(std::move(copy), n_bins); });
    const TruncatedPowerLawFit& fit = result.fit;
    // The result nests the four fit parameters as one tuple of floats. The bin centres and
    // densities follow as Python float lists, and each new reference is stolen into the outer
    // tuple.
    return tuple_of({Ref::steal(tuple_of({Ref::steal(from_f64(fit.c)), Ref::steal(from_f64(fit.r0)),
                                          Ref::steal(from_f64(fit.beta)), Ref::steal(from_f64(fit.kappa))})),
                     Ref::steal(f64_list(result.density.x)), Ref::steal(f64_list(result.density.y))});
}

}  // namespace

KORVANE_FUNCTION(fit_truncated_powerlaw_grid, "fit_truncated_powerlaw_grid", "(values, n_bins)",
                 "Fit a truncated power law to the positive values of `values` by a parallel grid search\n"
                 "and return `((c, r0, beta, kappa), x_bin_centers, y_bin_densities)`.",
                 fit_truncated_powerlaw_grid_body);

}  // namespace korvane::py
