// FilterConfig, OutlierConfig, SimplifyConfig and SegmentConfig.
#include "preprocessing/settings_classes.hpp"

#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "frame/convert.hpp"
#include "frame/fields.hpp"
#include "frame/quoted_text.hpp"

namespace korvane::py {

namespace {

// The method of a parsed name, matched only once every argument converted.
template <class Method>
Method matched_method(std::optional<Method> parsed, const char* family, const std::string& name) {
    // An empty optional means the name matched no method; the error names the family and the
    // quoted name.
    if (!parsed) raise_value_error(fmt::format("unknown {} method: {}", family, quoted_for_message(name)));
    return *parsed;
}

}  // namespace

// Each argument index maps to one field; an omitted argument keeps the default already in `v`,
// because get_or falls back to the field's current value.
FilterConfigClass::Value FilterConfigClass::construct(const Arguments& args) {
    Value v;
    v.max_speed_kmh = args.get_or(0, v.max_speed_kmh, to_f64);
    v.include_loops = args.get_or(1, v.include_loops, to_bool);
    v.speed_kmh = args.get_or(2, v.speed_kmh, to_f64);
    v.max_loop = args.get_or(3, v.max_loop, to_u64);
    v.ratio_max = args.get_or(4, v.ratio_max, to_f64);
    return v;
}

PyGetSetDef* FilterConfigClass::getset() {
    using C = FilterConfigClass;
    return field_table<C>({field<C, &Value::max_speed_kmh>("max_speed_kmh"),
                           field<C, &Value::include_loops>("include_loops"),
                           field<C, &Value::speed_kmh>("speed_kmh"), field<C, &Value::max_loop>("max_loop"),
                           field<C, &Value::ratio_max>("ratio_max")});
}

OutlierConfigClass::Value OutlierConfigClass::construct(const Arguments& args) {
    Value v;
    // The method name is read as text here but matched only at the end; e.g. OutlierConfig("bad",
    // window_size="x") reports the window_size conversion error, not the unknown method.
    const std::string method = args.get_or(0, std::string("hampel"), to_string);
    v.window_size = args.get_or(1, v.window_size, to_u64);
    v.n_sigma = args.get_or(2, v.n_sigma, to_f64);
    v.max_speed_kmh = args.get_or(3, v.max_speed_kmh, to_f64);
    v.min_seg_size = args.get_or(4, v.min_seg_size, to_u64);
    v.method = matched_method(preprocessing::outlier_method_from_name(method), "outlier", method);
    return v;
}

// Only the four numeric fields become attributes; `method` is set at construction and is not
// exposed here.
PyGetSetDef* OutlierConfigClass::getset() {
    using C = OutlierConfigClass;
    return field_table<C>({field<C, &Value::window_size>("window_size"), field<C, &Value::n_sigma>("n_sigma"),
                           field<C, &Value::max_speed_kmh>("max_speed_kmh"),
                           field<C, &Value::min_seg_size>("min_seg_size")});
}

// Same pattern as OutlierConfig: index 0 is the method name, indices 1 to 3 are the numeric
// fields.
SimplifyConfigClass::Value SimplifyConfigClass::construct(const Arguments& args) {
    Value v;
    const std::string method = args.get_or(0, std::string("douglas_peucker"), to_string);
    v.epsilon_km = args.get_or(1, v.epsilon_km, to_f64);
    v.min_distance_km = args.get_or(2, v.min_distance_km, to_f64);
    v.min_time_delta_s = args.get_or(3, v.min_time_delta_s, to_f64);
    v.method = matched_method(preprocessing::simplify_method_from_name(method), "simplify", method);
    return v;
}

PyGetSetDef* SimplifyConfigClass::getset() {
    using C = SimplifyConfigClass;
    // `method` is not among the three exposed attributes.
    return field_table<C>({field<C, &Value::epsilon_km>("epsilon_km"),
                           field<C, &Value::min_distance_km>("min_distance_km"),
                           field<C, &Value::min_time_delta_s>("min_time_delta_s")});
}

SegmentConfigClass::Value SegmentConfigClass::construct(const Arguments& args) {
    Value v;
    const std::string method = args.get_or(0, std::string("value_change"), to_string);
    // The pointer order is the argument order from index 1 on, and it must match the params text;
    // e.g. gap_s is fields[2], read from argument 3.
    double* const fields[] = {&v.min_angle_deg,  &v.angle_min_speed_kmh,     &v.gap_s,
                              &v.speed_min_kmh,  &v.speed_max_kmh,           &v.duration_s,
                              &v.stop_radius_km, &v.stop_minutes_for_a_stop, &v.stop_no_data_for_minutes,
                              &v.stop_min_speed_kmh};
    // Index i + 1 because argument 0 is the method; every field falls back to its own default.
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = args.get_or(i + 1, *fields[i], to_f64);
    v.method = matched_method(preprocessing::segment_method_from_name(method), "segment", method);
    return v;
}

PyGetSetDef* SegmentConfigClass::getset() {
    using C = SegmentConfigClass;
    // Ten attributes, one per numeric field; `method` is not exposed.
    return field_table<C>({field<C, &Value::min_angle_deg>("min_angle_deg"),
                           field<C, &Value::angle_min_speed_kmh>("angle_min_speed_kmh"),
                           field<C, &Value::gap_s>("gap_s"), field<C, &Value::speed_min_kmh>("speed_min_kmh"),
                           field<C, &Value::speed_max_kmh>("speed_max_kmh"),
                           field<C, &Value::duration_s>("duration_s"),
                           field<C, &Value::stop_radius_km>("stop_radius_km"),
                           field<C, &Value::stop_minutes_for_a_stop>("stop_minutes_for_a_stop"),
                           field<C, &Value::stop_no_data_for_minutes>("stop_no_data_for_minutes"),
                           field<C, &Value::stop_min_speed_kmh>("stop_min_speed_kmh")});
}

}  // namespace korvane::py
