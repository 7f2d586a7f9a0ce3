// The settings classes of the configured trajectory families: mutable records
// whose fields are read-write attributes (frame/fields.hpp); a call copies the
// record once, under a shared borrow, before any work.
#pragma once

#include "frame/pyclass.hpp"
#include "preprocessing/filter_traj.hpp"
#include "preprocessing/outliers/outliers.hpp"
#include "preprocessing/segment/segment.hpp"
#include "preprocessing/simplify/simplify.hpp"

namespace korvane::py {

// A descriptor read by PyClass: `name` is the Python type name, `params` the shown signature,
// `construct` builds the settings record from arguments, and `getset` lists its attributes.
struct FilterConfigClass {
    using Value = preprocessing::FilterSettings;
    static constexpr const char* name = "FilterConfig";
    // The order here must match the argument indices read by construct.
    static constexpr const char* params =
        "(max_speed_kmh=500.0, include_loops=False, speed_kmh=5.0, max_loop=6, ratio_max=0.25)";
    // Empty, so the type gets no extra description text.
    static constexpr const char* description = "";
    static Value construct(const Arguments& args);
    static PyGetSetDef* getset();
};

// The method name is the first argument; it is parsed into the record's method field.
struct OutlierConfigClass {
    using Value = preprocessing::OutlierSettings;
    static constexpr const char* name = "OutlierConfig";
    static constexpr const char* params =
        "(method=\"hampel\", window_size=5, n_sigma=3.0, max_speed_kmh=100.0, min_seg_size=1)";
    static constexpr const char* description = "";
    static Value construct(const Arguments& args);
    static PyGetSetDef* getset();
};

// Its signature starts with the method name, like OutlierConfig.
struct SimplifyConfigClass {
    using Value = preprocessing::SimplifySettings;
    static constexpr const char* name = "SimplifyConfig";
    static constexpr const char* params =
        "(method=\"douglas_peucker\", epsilon_km=0.001, min_distance_km=0.01, min_time_delta_s=60.0)";
    static constexpr const char* description = "";
    static Value construct(const Arguments& args);
    static PyGetSetDef* getset();
};

// Ten numeric parameters follow the method name, in the order of the pointer table in construct.
struct SegmentConfigClass {
    using Value = preprocessing::SegmentSettings;
    static constexpr const char* name = "SegmentConfig";
    static constexpr const char* params =
        "(method=\"value_change\", min_angle_deg=45.0, angle_min_speed_kmh=0.0, gap_s=3600.0, speed_min_kmh=0.0, "
        "speed_max_kmh=..., duration_s=300.0, stop_radius_km=0.2, stop_minutes_for_a_stop=20.0, "
        "stop_no_data_for_minutes=1e12, stop_min_speed_kmh=...)";
    static constexpr const char* description = "";
    static Value construct(const Arguments& args);
    static PyGetSetDef* getset();
};

}  // namespace korvane::py
