// FilterConfig, OutlierConfig and SegmentConfig.
#include "preprocessing/settings_classes.hpp"

#include <iterator>

#include <fmt/format.h>

#include "frame/convert.hpp"
#include "frame/fields.hpp"
#include "utils/text.hpp"

namespace korvane::py {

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
    const std::string method = args.get_or(0, std::string("hampel"), to_string);
    v.window_size = args.get_or(1, v.window_size, to_u64);
    v.n_sigma = args.get_or(2, v.n_sigma, to_f64);
    v.max_speed_kmh = args.get_or(3, v.max_speed_kmh, to_f64);
    v.min_seg_size = args.get_or(4, v.min_seg_size, to_u64);
    // The method is matched only once every argument converted.
    const auto parsed = preprocessing::outlier_method_from_name(method);
    if (!parsed) raise_value_error(fmt::format("unknown outlier method: {}", quoted_for_message(method)));
    v.method = *parsed;
    return v;
}

PyGetSetDef* OutlierConfigClass::getset() {
    using C = OutlierConfigClass;
    return field_table<C>({field<C, &Value::window_size>("window_size"), field<C, &Value::n_sigma>("n_sigma"),
                           field<C, &Value::max_speed_kmh>("max_speed_kmh"),
                           field<C, &Value::min_seg_size>("min_seg_size")});
}

SegmentConfigClass::Value SegmentConfigClass::construct(const Arguments& args) {
    Value v;
    const std::string method = args.get_or(0, std::string("value_change"), to_string);
    double* const fields[] = {&v.min_angle_deg,  &v.angle_min_speed_kmh,     &v.gap_s,
                              &v.speed_min_kmh,  &v.speed_max_kmh,           &v.duration_s,
                              &v.stop_radius_km, &v.stop_minutes_for_a_stop, &v.stop_no_data_for_minutes,
                              &v.stop_min_speed_kmh};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = args.get_or(i + 1, *fields[i], to_f64);
    const auto parsed = preprocessing::segment_method_from_name(method);
    if (!parsed) raise_value_error(fmt::format("unknown segment method: {}", quoted_for_message(method)));
    v.method = *parsed;
    return v;
}

PyGetSetDef* SegmentConfigClass::getset() {
    using C = SegmentConfigClass;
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
