// Hooks of korvane._testhooks that force the factorizer's paths and pool size,
// so that the tests can compare them on the same column.
#include <string>

#include <tbb/task_arena.h>

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "factorize/factorize_array.hpp"

namespace korvane::py {

namespace {

// Maps the route text to a FactorizeRoute. Any other text, including a different case, raises
// ValueError.
FactorizeRoute to_route(PyObject* obj) {
    const std::string route = to_string(obj);
    if (route == "automatic") return FactorizeRoute::automatic;
    if (route == "dense") return FactorizeRoute::dense;
    if (route == "hashed") return FactorizeRoute::hashed;
    raise_value_error("route must be 'automatic', 'dense' or 'hashed'");
}

PyObject* factorize_arrow_route_body(const Arguments& args) {
    const bool sort = args.get(1, to_bool);
    const FactorizeRoute route = args.get(2, to_route);
    // The count is read as u32 and narrowed to int, and zero is rejected on the next line.
    const int threads = static_cast<int>(args.get(3, to_u32));
    if (threads < 1) raise_value_error("threads must be at least 1");
    // The argument's own name is passed so that conversion errors can name it.
    const auto column = arrow::extract_arrow_array(args[0], args.name(0));
    // The lambda runs at once. ReleasedLock therefore ends with it, and the lock is held again
    // before the Python results are built. The task_arena limits the factorization to `threads`
    // workers.
    auto result = [&] {
        ReleasedLock released;
        tbb::task_arena arena(threads);
        return arena.execute([&] { return factorize_array(column, sort, route); });
    }();
    // Codes become a uint32 result array and representatives a uint64 one. Both vectors are moved,
    // not copied.
    return arrow::arrow_pair_to_tuple(arrow::uint32_values_to_arrow(std::move(result.codes)),
                                      arrow::uint64_values_to_arrow(std::move(result.representatives)));
}

}  // namespace

KORVANE_FUNCTION(factorize_arrow_route, "factorize_arrow_route", "(values, sort, route, threads)",
                 "factorize_arrow on a private pool of `threads` threads; route is 'automatic', 'dense' or "
                 "'hashed'.",
                 factorize_arrow_route_body);

}  // namespace korvane::py
