// common_part_of_links, common_part_of_commuters, common_part_of_links_u64,
// common_part_of_commuters_u64. All four hold the interpreter lock and run on
// the calling thread.
#include "measures/evaluation/common_part_of_flows.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"

namespace korvane::py {

namespace {

// The id converter is chosen at compile time: uint32 for factorized codes, any other Id goes
// through the uint64 converter.
template <class Id>
arrow::PrimitiveArray<Id> downcast_ids(arrow::ImportedArray array, const char* name) {
    if constexpr (std::is_same_v<Id, std::uint32_t>) {
        return arrow::downcast_array_u32(std::move(array), name);
    } else {
        return arrow::downcast_array_u64(std::move(array), name);
    }
}

// A weight argument: absent (None) stays absent; otherwise a Float64 array,
// nulls kept.
std::optional<arrow::Float64Array> downcast_weight_array_f64(std::optional<arrow::ImportedArray> array,
                                                             const char* name) {
    // An absent weight stays absent, so the measure sees a table without weights.
    if (!array) return std::nullopt;
    // The type is checked here because this path keeps nulls; their validity travels with the
    // values instead of being rejected.
    if (array->type().id != arrow::TypeId::Float64) raise_value_error(fmt::format("{} must be an Arrow float64 array", name));
    return arrow::primitive_view<double>(*array);
}

template <class Id>
FlowTable<Id> flow_table(const arrow::PrimitiveArray<Id>& origin, const arrow::PrimitiveArray<Id>& destination,
                         const std::optional<arrow::Float64Array>& weight, char side) {
    // All columns on one side must share the origin's length; for side 'a' the message names
    // origin_a, destination_a and weight_a.
    if (destination.size() != origin.size() || (weight && weight->size() != origin.size()))
        raise_value_error(fmt::format("origin_{0}, destination_{0}, and weight_{0} must have equal lengths", side));
    // Values and validity bitmaps are kept apart for origin and destination; the weight starts
    // absent with empty validity.
    FlowTable<Id> table{origin.values, arrow::validity_bitmap(origin), destination.values,
                        arrow::validity_bitmap(destination), std::nullopt, {}};
    // Weight values and their validity are set only when a weight array was given.
    if (weight) {
        table.weight = weight->values;
        table.weight_validity = arrow::validity_bitmap(*weight);
    }
    return table;
}

// Arguments: origin_a, destination_a, weight_a, origin_b, destination_b, weight_b.
template <class Id, double (*Measure)(const FlowTable<Id>&, const FlowTable<Id>&)>
PyObject* flow_comparison_body(const Arguments& args) {
    // Six slots in argument order; only the weights may stay empty.
    std::array<std::optional<arrow::ImportedArray>, 6> imported;
    for (std::size_t i = 0; i < imported.size(); ++i) {
        const bool weight = i == 2 || i == 5;
        // Only slots 2 and 5 may be None; every other argument always goes through import_arrow.
        if (!(weight && args[i] == Py_None)) imported[i] = args.get(i, arrow::import_arrow);
    }
    // Ids are converted before weights, side a before side b, which fixes which error is raised
    // first when several arguments are bad.
    const auto origin_a = downcast_ids<Id>(std::move(*imported[0]), "origin_a");
    const auto destination_a = downcast_ids<Id>(std::move(*imported[1]), "destination_a");
    const auto origin_b = downcast_ids<Id>(std::move(*imported[3]), "origin_b");
    const auto destination_b = downcast_ids<Id>(std::move(*imported[4]), "destination_b");
    const auto weight_a = downcast_weight_array_f64(std::move(imported[2]), "weight_a");
    const auto weight_b = downcast_weight_array_f64(std::move(imported[5]), "weight_b");
    // Side a's lengths are checked before side b's; the sides may differ in length.
    const FlowTable<Id> a = flow_table(origin_a, destination_a, weight_a, 'a');
    const FlowTable<Id> b = flow_table(origin_b, destination_b, weight_b, 'b');
    // Measure is fixed by the template argument and runs on the calling thread with the lock held.
    return from_f64(Measure(a, b));
}

// One parameter list shared by all four entry points, matching the order flow_comparison_body
// reads.
constexpr const char* kFlowParams = "(origin_a, destination_a, weight_a, origin_b, destination_b, weight_b)";

}  // namespace

// The u32 and u64 entry points share one body and differ only in the id type and measure.
KORVANE_FUNCTION(common_part_of_commuters, "common_part_of_commuters", kFlowParams,
                 "Compute CPC from pre-factorized sparse Arrow OD columns.",
                 (flow_comparison_body<std::uint32_t, common_part_of_commuters_tables<std::uint32_t>>));

KORVANE_FUNCTION(common_part_of_commuters_u64, "common_part_of_commuters_u64", kFlowParams,
                 "Compute CPC directly from already-numeric (e.g. H3 cell id) sparse Arrow OD\n"
                 "columns, skipping the joint-factorization step: equality among integers is\n"
                 "already well-defined, so the origin/destination values can be hashed as-is.",
                 (flow_comparison_body<std::uint64_t, common_part_of_commuters_tables<std::uint64_t>>));

KORVANE_FUNCTION(common_part_of_links, "common_part_of_links", kFlowParams, "",
                 (flow_comparison_body<std::uint32_t, common_part_of_links_tables<std::uint32_t>>));

KORVANE_FUNCTION(common_part_of_links_u64, "common_part_of_links_u64", kFlowParams,
                 "Numeric-id counterpart of [`common_part_of_links`]; see\n"
                 "[`common_part_of_commuters_u64`] for why factorization can be skipped.",
                 (flow_comparison_body<std::uint64_t, common_part_of_links_tables<std::uint64_t>>));

}  // namespace korvane::py
