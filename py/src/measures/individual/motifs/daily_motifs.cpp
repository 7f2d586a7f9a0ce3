// daily_motifs_indexed, daily_motifs_presorted and their _joined forms, which
// take visit purposes from a (user, location) lookup instead of a column.
//
// Unlike the other measures these reject nulls in every column, also in the
// _indexed forms, and leave the length and grouping checks to the kernel, which
// runs them after the interpreter lock is released (so after every typing error).
#include <optional>

#include "arrow/converters.hpp"
#include "arrow/export.hpp"
#include "arrow/imported.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/daily_motifs.hpp"

namespace korvane::py {

namespace {

using arrow::ImportedArray;

// Purposes chooses where each stay's purpose comes from: a purpose_codes column, or the three
// lookup arrays plus unmatched_purpose_code. Grouping chooses whether an indices array comes
// before ends.
enum class Purposes { Column, Lookup };
enum class Grouping { Indexed, Presorted };

// The imported arguments of one call, in signature order.
struct MotifArguments {
    ImportedArray locations;
    // Set only for Purposes::Column.
    std::optional<ImportedArray> purposes;
    ImportedArray starts;
    ImportedArray ends_timestamps;
    // Left empty when the durations argument is None.
    std::optional<ImportedArray> durations;
    // Set only for Purposes::Lookup.
    std::optional<ImportedArray> lookup_user_idx, lookup_location_code, lookup_purpose_code;
    // Set only for Grouping::Indexed.
    std::optional<ImportedArray> indices;
    ImportedArray ends;
    std::uint16_t home_purpose_code = 0;
    // Read only in the Lookup forms; it stays 0 otherwise.
    std::uint16_t unmatched_purpose_code = 0;
};

template <Purposes P, Grouping G>
MotifArguments import_motif_arguments(const Arguments& args) {
    // `at` is the running argument position. Each next() imports argument `at` and advances it, so
    // the statement order below must follow the signature. For daily_motifs_presorted_joined:
    // locations 0, starts 1, ends_timestamps 2, durations 3, the lookup arrays 4 to 6, ends 7,
    // home 8, unmatched 9.
    std::size_t at = 0;
    const auto next = [&] { return args.get(at++, arrow::import_arrow); };
    MotifArguments m;
    m.locations = next();
    if constexpr (P == Purposes::Column) m.purposes = next();
    m.starts = next();
    m.ends_timestamps = next();
    // For a None durations argument the position is skipped without an import, so m.durations
    // stays empty.
    if (args[at] == Py_None) {
        ++at;
    } else {
        m.durations = next();
    }
    if constexpr (P == Purposes::Lookup) {
        m.lookup_user_idx = next();
        m.lookup_location_code = next();
        m.lookup_purpose_code = next();
    }
    if constexpr (G == Grouping::Indexed) m.indices = next();
    m.ends = next();
    // The purpose codes are plain integers, converted with to_u16 only after every array has been
    // imported.
    m.home_purpose_code = args.get(at++, to_u16);
    if constexpr (P == Purposes::Lookup) m.unmatched_purpose_code = args.get(at++, to_u16);
    return m;
}

// The tuple (users, days, motifs) of UInt64, Int32 and Int64 arrays.
PyObject* daily_motifs_result_to_py(korvane::DailyMotifRows&& rows) {
    // users become UInt64, days go through values_to_arrow (Int32 per the description), and motifs
    // become Int64.
    return arrow::arrow_triple_to_tuple(arrow::uint64_values_to_arrow(std::move(rows.users)),
                                        arrow::values_to_arrow(std::move(rows.days)),
                                        arrow::int64_values_to_arrow(std::move(rows.motifs)));
}

template <Purposes P, Grouping G>
PyObject* daily_motifs_body(const Arguments& args) {
    MotifArguments m = import_motif_arguments<P, G>(args);

    // Every column is typed as non-null in signature order, so the first failing column names the
    // error. All typing happens before the lookup is built.
    const auto locations = arrow::downcast_non_null_array_u32(std::move(m.locations), "location_codes");
    std::optional<arrow::UInt16Array> purposes;
    if (m.purposes) purposes = arrow::downcast_non_null_array_u16(std::move(*m.purposes), "purpose_codes");
    const auto starts = arrow::downcast_non_null_array_timestamp_us(std::move(m.starts), "start_timestamps");
    const auto ends_timestamps = arrow::downcast_non_null_array_timestamp_us(std::move(m.ends_timestamps), "end_timestamps");
    std::optional<arrow::Float64Array> durations;
    if (m.durations) durations = arrow::downcast_non_null_array_f64(std::move(*m.durations), "durations");
    std::optional<arrow::UInt64Array> indices;
    if (m.indices) indices = arrow::downcast_non_null_array_u64(std::move(*m.indices), "indices");
    const auto ends = arrow::downcast_non_null_array_u64(std::move(m.ends), "ends");

    // `lookup` is declared outside the if constexpr block so it outlives that block.
    // JoinedPurposes stores its address, which compute_daily_motifs reads later.
    korvane::PurposeLookup lookup;
    korvane::PurposeSource purpose_source;
    if constexpr (P == Purposes::Lookup) {
        const auto users = arrow::downcast_non_null_array_u32(std::move(*m.lookup_user_idx), "user_idx");
        const auto lookup_locations = arrow::downcast_non_null_array_u32(std::move(*m.lookup_location_code), "location_code");
        const auto lookup_purposes = arrow::downcast_non_null_array_u16(std::move(*m.lookup_purpose_code), "purpose_code");
        lookup = korvane::build_purpose_lookup(users.values, lookup_locations.values, lookup_purposes.values);
        purpose_source = korvane::JoinedPurposes{&lookup, m.unmatched_purpose_code};
    } else {
        // In the Column forms the import always sets m.purposes, so `purposes` is engaged here.
        // The span views the typed array, which lives until return.
        purpose_source = purposes->values;
    }

    // MotifColumns holds spans into the typed local arrays above. These stay alive through the
    // compute call.
    const korvane::MotifColumns columns{
        locations.values,
        purpose_source,
        starts.ticks.values,
        ends_timestamps.ticks.values,
        durations ? std::optional<std::span<const double>>(durations->values) : std::nullopt,
        m.home_purpose_code,
    };
    // nullopt in the presorted forms, where m.indices was never set.
    const auto index_values = indices ? std::optional<std::span<const std::uint64_t>>(indices->values) : std::nullopt;
    // No length or range check comes before this call. The kernel runs those checks with the lock
    // released, so a mismatch is reported only after every typing error.
    auto rows = compute_without_lock([&] { return korvane::compute_daily_motifs(columns, index_values, ends.values); });
    return daily_motifs_result_to_py(std::move(rows));
}

}  // namespace

// The description's common part: what the three result arrays hold.
#define KORVANE_DAILY_MOTIFS_RESULT                                                                        \
    "\n\nReturns (users, days, motifs): the user ordinal (UInt64, the group's position in ends), the UTC "  \
    "day\nnumber of the day block's first stay (Int32) and the day's MotifCode (Int64; -1 for more than "  \
    "6\nplaces): one row per user and maximal run of stays that start on one day. Users without a stay "   \
    "of\nhome_purpose_code yield no rows. Timestamps are microseconds; durations may be None."

// The parentheses around the template-id keep its comma from splitting the macro's arguments.
KORVANE_FUNCTION(daily_motifs_indexed, "daily_motifs_indexed",
                 "(location_codes, purpose_codes, start_timestamps, end_timestamps, durations, indices, ends, "
                 "home_purpose_code)",
                 "Daily mobility motifs of every user of an indexed grouping." KORVANE_DAILY_MOTIFS_RESULT,
                 (daily_motifs_body<Purposes::Column, Grouping::Indexed>));

KORVANE_FUNCTION(daily_motifs_presorted, "daily_motifs_presorted",
                 "(location_codes, purpose_codes, start_timestamps, end_timestamps, durations, ends, home_purpose_code)",
                 "Daily mobility motifs of every user of presorted rows." KORVANE_DAILY_MOTIFS_RESULT,
                 (daily_motifs_body<Purposes::Column, Grouping::Presorted>));

KORVANE_FUNCTION(daily_motifs_indexed_joined, "daily_motifs_indexed_joined",
                 "(location_codes, start_timestamps, end_timestamps, durations, lookup_user_idx, lookup_location_code, "
                 "lookup_purpose_code, indices, ends, home_purpose_code, unmatched_purpose_code)",
                 "Daily mobility motifs of every user of an indexed grouping, each stay's purpose looked up by\n"
                 "(user ordinal, location code); stays without an entry take unmatched_purpose_code." KORVANE_DAILY_MOTIFS_RESULT,
                 (daily_motifs_body<Purposes::Lookup, Grouping::Indexed>));

KORVANE_FUNCTION(daily_motifs_presorted_joined, "daily_motifs_presorted_joined",
                 "(location_codes, start_timestamps, end_timestamps, durations, lookup_user_idx, lookup_location_code, "
                 "lookup_purpose_code, ends, home_purpose_code, unmatched_purpose_code)",
                 "Daily mobility motifs of every user of presorted rows, each stay's purpose looked up by\n"
                 "(user ordinal, location code); stays without an entry take unmatched_purpose_code." KORVANE_DAILY_MOTIFS_RESULT,
                 (daily_motifs_body<Purposes::Lookup, Grouping::Presorted>));

#undef KORVANE_DAILY_MOTIFS_RESULT

}  // namespace korvane::py
