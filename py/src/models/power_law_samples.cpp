// model_truncated_power_law_samples.
#include "models/shared.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"

namespace korvane::py {

namespace {

// Sequential on the calling thread with the interpreter lock held: one
// generator, values in the order drawn.
PyObject* model_truncated_power_law_samples_body(const Arguments& args) {
    // All five arguments are positional. The Python signature calls position 2 lambda_ because
    // lambda is a Python keyword.
    const double xmin = args.get(0, to_f64);
    const double alpha = args.get(1, to_f64);
    const double lambda = args.get(2, to_f64);
    const std::uint64_t n = args.get(3, to_u64);
    const std::uint64_t seed = args.get(4, to_u64);
    // One generator is seeded from seed, and the n draws become a Python list of floats in the
    // order they were drawn.
    return f64_list(models::truncated_power_law_samples(xmin, alpha, lambda, n, seed));
}

}  // namespace

// Since the first k values do not depend on n, a longer call extends a shorter one with the same
// seed.
KORVANE_FUNCTION(model_truncated_power_law_samples, "model_truncated_power_law_samples",
                 "(xmin, alpha, lambda_, n, seed)",
                 "n values from the truncated power law with density proportional to x ** -alpha * "
                 "exp(-lambda_ * x) for x >= xmin, drawn by rejection from an exponential shifted to xmin; "
                 "reproducible from seed, and the first k values of a call do not depend on n. Returns a list "
                 "of floats.",
                 model_truncated_power_law_samples_body);

}  // namespace korvane::py
