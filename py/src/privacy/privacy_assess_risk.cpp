// privacy_assess_risk.
//
// The interpreter lock is released only while the H3 cells of the points are
// computed on the pool; the assessment runs on the calling thread with the lock
// held, and its record becomes a PrivacyRiskResult.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "preprocessing/h3.hpp"
#include "privacy/privacy_risk_result.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

namespace priv = korvane::privacy;
using priv::PrivacyAttack;

// An attack's position here is its PrivacyAttack value, so this order must match the enum; e.g.
// "time" is index 2.
constexpr std::array<std::string_view, 8> kAttackNames = {
    "location", "sequence", "time", "unique_location", "frequency", "probability", "proportion", "home_work",
};

// Exact, case-sensitive match; an unknown name throws InvalidInput.
PrivacyAttack parse_privacy_attack(std::string_view attack) {
    for (std::size_t i = 0; i < kAttackNames.size(); ++i)
        if (attack == kAttackNames[i]) return static_cast<PrivacyAttack>(i);
    throw InvalidInput("unknown privacy attack kind");
}

void check_h3_resolution(std::uint8_t h3_resolution) {
    // The value is unsigned, so only the upper bound needs checking; e.g. 16 is refused.
    if (h3_resolution > h3::kMaxResolution)
        throw InvalidInput(fmt::format("h3_resolution must be between 0 and 15, got {}", h3_resolution));
}

// valid_row_mask reads the longitudes' nulls at every latitude row; past the
// end of a shorter longitude column the rows get byte 0 (the assessment then
// refuses the unequal lengths).
arrow::RowValidityMask coordinate_mask(const arrow::Float64Array& latitudes, const arrow::Float64Array& longitudes) {
    // Without the short, null-holding longitude case the mask is built directly; e.g. 5 latitudes
    // and 3 longitudes with a null give a 3-row mask, padded to 5 with zeros.
    if (longitudes.size() >= latitudes.size() || !longitudes.contains_nulls())
        return arrow::valid_row_mask(latitudes, longitudes);
    // A copy of the latitude array whose values span is cut to the longitude length.
    arrow::Float64Array covered = latitudes;
    covered.values = covered.values.first(longitudes.size());
    arrow::RowValidityMask mask = arrow::valid_row_mask(covered, longitudes);
    mask->resize(latitudes.size(), 0);
    return mask;
}

// Every row's location and usability byte, as the assessment takes them.
struct RowLocations {
    // One id per row: an H3 cell, or a caller-given id.
    std::vector<std::uint64_t> location_ids;
    // 1 marks a row the assessment may use, 0 one it skips.
    std::vector<std::uint8_t> valid_rows;
};

// Without caller ids: the H3 cell of each point, computed on the pool with
// the lock released; a row without a cell is unusable.
RowLocations privacy_assess_risk_nogil(const arrow::Float64Array& latitudes, const arrow::Float64Array& longitudes,
                                       std::uint8_t h3_resolution, const arrow::RowValidityMask& mask) {
    // Checked before the lock is released, so a bad resolution raises without starting pool work.
    check_h3_resolution(h3_resolution);
    return compute_without_lock([&] {
        RowLocations rows;
        // An empty RowMask stands for no mask when the columns have no nulls.
        const preprocessing::RowMask row_mask = mask ? preprocessing::RowMask(*mask) : preprocessing::RowMask();
        rows.location_ids =
            preprocessing::latlng_to_h3_chunk(latitudes.values, longitudes.values, h3_resolution, row_mask);
        rows.valid_rows.resize(rows.location_ids.size());
        for (std::size_t i = 0; i < rows.location_ids.size(); ++i)
            rows.valid_rows[i] = rows.location_ids[i] == h3::kNoCell ? 0 : (mask ? (*mask)[i] : 1);
        return rows;
    });
}

// With caller ids: the ids as given, one usability byte per id from the mask
// (0 past its end, where the assessment refuses the lengths).
RowLocations privacy_row_validity(std::span<const std::uint64_t> location_ids, const arrow::RowValidityMask& mask) {
    // Copies the ids and starts every row as usable.
    RowLocations rows{{location_ids.begin(), location_ids.end()}, std::vector<std::uint8_t>(location_ids.size(), 1)};
    if (mask) {
        // Rows past the mask's end get 0.
        for (std::size_t i = 0; i < location_ids.size(); ++i) rows.valid_rows[i] = i < mask->size() ? (*mask)[i] : 0;
    }
    return rows;
}

std::optional<arrow::ImportedArray> optional_array(const Arguments& args, std::size_t i) {
    // An omitted argument yields an empty optional.
    return args.get_or(i, std::optional<arrow::ImportedArray>(), arrow::import_arrow);
}

// Reads all twelve arguments first, then the downcasts, then the checks.
PyObject* privacy_assess_risk_body(const Arguments& args) {
    arrow::ImportedArray latitudes_array = args.get(0, arrow::import_arrow);
    arrow::ImportedArray longitudes_array = args.get(1, arrow::import_arrow);
    const arrow::ImportedArray ends_array = args.get(2, arrow::import_arrow);
    const arrow::ImportedArray targets_array = args.get(3, arrow::import_arrow);
    const std::string attack_name = args.get(4, to_string);
    const std::uint64_t knowledge_length = args.get(5, to_u64);
    std::optional<arrow::ImportedArray> time_keys_array = optional_array(args, 6);
    const std::optional<arrow::ImportedArray> indices_array = optional_array(args, 7);
    const double tolerance = args.get_or(8, 0.0, to_f64);
    const bool force_instances = args.get_or(9, false, to_bool);
    // With no argument, the resolution is 12.
    const std::uint8_t h3_resolution = args.get_or(10, std::uint8_t{12}, to_u8);
    std::optional<arrow::ImportedArray> location_ids_array = optional_array(args, 11);

    std::optional<arrow::UInt32Array> time_keys;
    if (time_keys_array) time_keys = arrow::downcast_non_null_array_u32(std::move(*time_keys_array), "time_keys");
    std::optional<std::vector<std::uint64_t>> indices;
    if (indices_array) indices = arrow::index_array_to_vec(*indices_array);
    const std::vector<std::uint64_t> ends = arrow::index_array_to_vec(ends_array);
    const std::vector<std::uint64_t> targets = arrow::index_array_to_vec(targets_array);
    const arrow::Float64Array latitudes = arrow::downcast_array_f64(std::move(latitudes_array), "latitudes");
    const arrow::Float64Array longitudes = arrow::downcast_array_f64(std::move(longitudes_array), "longitudes");
    std::optional<arrow::UInt64Array> location_ids;
    if (location_ids_array)
        location_ids = arrow::downcast_non_null_array_u64(std::move(*location_ids_array), "location_ids");

    // Refused before any cell computation, since caller ids replace the cells.
    if (force_instances && location_ids)
        throw InvalidInput("force_instances is not supported with externally assigned location_ids");
    // The mask is needed on both branches: it sets usability for caller ids and limits the cell
    // computation.
    const arrow::RowValidityMask mask = coordinate_mask(latitudes, longitudes);
    // Caller ids skip the H3 step and its lock release entirely.
    const RowLocations rows = location_ids ? privacy_row_validity(location_ids->values, mask)
                                           : privacy_assess_risk_nogil(latitudes, longitudes, h3_resolution, mask);
    const PrivacyAttack attack = parse_privacy_attack(attack_name);

    priv::PrivacyRiskInputs inputs;
    inputs.latitudes = latitudes.values;
    inputs.longitudes = longitudes.values;
    if (time_keys) inputs.time_keys = time_keys->values;
    inputs.tolerance = tolerance;
    if (indices) inputs.indices = std::span<const std::uint64_t>(*indices);
    inputs.ends = ends;
    inputs.target_user_indices = targets;
    inputs.attack = attack;
    inputs.knowledge_length = knowledge_length;
    inputs.force_instances = force_instances;
    inputs.valid_rows = rows.valid_rows;
    inputs.location_ids = rows.location_ids;
    // Wraps the assessment record in a new PrivacyRiskResult object.
    return PyClass<PrivacyRiskResultClass>::new_instance(priv::assess_privacy_risk(inputs));
}

}  // namespace

// Registers the function with its twelve parameters and docstring.
KORVANE_FUNCTION(privacy_assess_risk, "privacy_assess_risk",
                 "(latitudes, longitudes, ends, target_user_indices, attack, knowledge_length, time_keys=None, "
                 "indices=None, tolerance=0.0, force_instances=False, h3_resolution=12, location_ids=None)",
                 "Re-identification risk of each target user under one attack kind (\"location\", \"sequence\",\n"
                 "\"time\", \"unique_location\", \"frequency\", \"probability\", \"proportion\" or \"home_work\"):\n"
                 "for every choice of `knowledge_length` known elements of the target's data, 1 / the number of\n"
                 "users whose data are compatible with it; the risk is the largest of these. Rows are grouped\n"
                 "into users by `ends` (over `indices` when given); locations are the H3 cells of the points at\n"
                 "`h3_resolution` unless `location_ids` are given. With `force_instances` every element of\n"
                 "every matched instance is reported instead. Returns a PrivacyRiskResult.",
                 privacy_assess_risk_body);

}  // namespace korvane::py
