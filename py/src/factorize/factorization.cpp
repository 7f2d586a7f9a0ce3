// factorize_arrow.
#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "factorize/factorize_array.hpp"

namespace korvane::py {

namespace {

PyObject* factorize_arrow_body(const Arguments& args) {
    // sort is converted before values, so with both wrong the sort error wins.
    const bool sort = args.get_or(1, false, to_bool);
    const auto column = arrow::extract_arrow_array(args[0], args.name(0));
    auto result = compute_without_lock([&] { return factorize_array(column, sort); });
    return arrow::arrow_pair_to_tuple(arrow::uint32_values_to_arrow(std::move(result.codes)),
                                      arrow::uint64_values_to_arrow(std::move(result.representatives)));
}

}  // namespace

// The docstring is the text signature alone.
KORVANE_FUNCTION(factorize_arrow, "factorize_arrow", "(values, sort=False)", "", factorize_arrow_body);

}  // namespace korvane::py
