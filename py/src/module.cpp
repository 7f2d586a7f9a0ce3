// The extension module korvane._core: its definition and its registration
// table. The table lists every function and class once, in the module's fixed
// order (each class just before functions of its own subsystem); that order is
// the order of __all__.
#include "frame/module.hpp"
#include "models/next_location_models.hpp"
#include "preprocessing/settings_classes.hpp"
#include "privacy/privacy_risk_result.hpp"
#include "road/road_network_handle.hpp"
#include "trajectory/settings_classes.hpp"

namespace korvane::py {

// Each spec is defined in its own subsystem source, where a KORVANE_FUNCTION such as
// model_social_graph_edges_to_csr in social_graph.cpp binds the Python name, signature text,
// docstring and body. These declarations only let kItems refer to them. Their order has no effect
// on the module: only kItems sets that, and a spec declared here but left out of kItems is never
// exposed.
extern const FunctionSpec activity_counts;
extern const FunctionSpec interest_network;
extern const FunctionSpec mean_area_volume_arrow;
extern const FunctionSpec factorize_arrow;
extern const FunctionSpec activity_transition_counts;
extern const FunctionSpec daily_activity_percentages;
extern const FunctionSpec haversine_km;
extern const FunctionSpec haversine_m_batch;
extern const FunctionSpec visitation_distances_km;
extern const FunctionSpec visitation_distances;
extern const FunctionSpec bin_visitation_law_arrow;
extern const FunctionSpec aggregate_visitation_cells_arrow;
extern const FunctionSpec fit_truncated_powerlaw_grid;
extern const FunctionSpec daily_unique_location_histogram_arrow;
// The _presorted and _indexed forms are separate specs, each needing its own declaration here and
// its own kItems entry.
extern const FunctionSpec jump_lengths_km;
extern const FunctionSpec jump_lengths_presorted;
extern const FunctionSpec jump_lengths_indexed;
extern const FunctionSpec time_ordered_user_indices;
extern const FunctionSpec radius_of_gyration_presorted;
extern const FunctionSpec indexed_user_indices;
extern const FunctionSpec single_user_indices;
extern const FunctionSpec radius_of_gyration_indexed;
extern const FunctionSpec maximum_distance_presorted;
extern const FunctionSpec maximum_distance_indexed;
extern const FunctionSpec presorted_user_starts_ends;
extern const FunctionSpec validate_timestamps_sorted;
extern const FunctionSpec coordinates_all_finite;
extern const FunctionSpec validate_timestamps_within_ends;
extern const FunctionSpec value_run_boundaries;
extern const FunctionSpec total_distance_presorted;
extern const FunctionSpec total_distance_indexed;
extern const FunctionSpec k_radius_of_gyration_km;
extern const FunctionSpec k_radius_of_gyration_presorted;
extern const FunctionSpec k_radius_of_gyration_indexed;
extern const FunctionSpec number_of_visits_presorted;
extern const FunctionSpec number_of_visits_indexed;
extern const FunctionSpec number_of_locations_presorted;
extern const FunctionSpec number_of_locations_indexed;
extern const FunctionSpec location_frequency_values_indexed;
extern const FunctionSpec location_frequency_presorted;
extern const FunctionSpec frequency_rank_indexed;
extern const FunctionSpec frequency_rank_presorted;
extern const FunctionSpec recency_rank_values_indexed;
extern const FunctionSpec recency_rank_presorted;
extern const FunctionSpec individual_mobility_network_indexed;
extern const FunctionSpec individual_mobility_network_presorted;
extern const FunctionSpec max_distance_from_point_presorted;
extern const FunctionSpec max_distance_from_point_indexed;
extern const FunctionSpec home_location_presorted;
extern const FunctionSpec home_location_indexed;
extern const FunctionSpec waiting_times_presorted;
extern const FunctionSpec waiting_times_presorted_flat;
extern const FunctionSpec waiting_times_indexed;
extern const FunctionSpec waiting_times_indexed_flat;
extern const FunctionSpec square_displacement_km2;
extern const FunctionSpec mean_square_displacement_indexed;
extern const FunctionSpec uncorrelated_entropy_indexed;
// contact_graph_metrics and the recast_ specs are listed in kItems in this same order.
extern const FunctionSpec contact_graph_metrics;
extern const FunctionSpec recast_local_clustering_coefficients;
extern const FunctionSpec recast_topological_overlaps;
extern const FunctionSpec recast_expected_degree_graph;
extern const FunctionSpec recast_aggregate_event_graphs;
extern const FunctionSpec recast_classify;
extern const FunctionSpec recast_event_graphs;
extern const FunctionSpec recast_rnd;
extern const FunctionSpec recast_t_rnd;
extern const FunctionSpec recast_validate;
extern const FunctionSpec canonical_adjacency_form;
extern const FunctionSpec encode_motif_purposes;
extern const FunctionSpec daily_motifs_indexed;
extern const FunctionSpec daily_motifs_presorted;
extern const FunctionSpec daily_motifs_indexed_joined;
extern const FunctionSpec daily_motifs_presorted_joined;
extern const FunctionSpec tripleg_lengths_attributed;
extern const FunctionSpec trips_from_timeline;
extern const FunctionSpec tours_from_trips;
// In kItems, RoadNetworkHandleClass comes right before subsample_waypoints, nearest_nodes_arrow
// and nearest_event_within_window, so the class name comes before those functions in __all__.
// Classes need no declaration here: class_item takes the class type as a template argument from
// the included headers.
extern const FunctionSpec subsample_waypoints;
extern const FunctionSpec nearest_nodes_arrow;
extern const FunctionSpec nearest_event_within_window;
// kItems puts FilterConfigClass before these three functions and OutlierConfigClass before the
// outlier pair.
extern const FunctionSpec filter_trajectory;
extern const FunctionSpec filter_trajectory_presorted;
extern const FunctionSpec filter_trajectory_indexed;
extern const FunctionSpec outlier_trajectory_presorted;
extern const FunctionSpec outlier_trajectory_indexed;
extern const FunctionSpec simplify_trajectory_presorted;
extern const FunctionSpec simplify_trajectory_indexed;
extern const FunctionSpec segment_trajectory_presorted;
extern const FunctionSpec segment_trajectory_indexed;
extern const FunctionSpec expand_5min_trajectory_batch_indexed;
extern const FunctionSpec expand_5min_trajectory_with_imputation_batch_indexed;
// compress_trajectory_batch is declared after the segment and expand specs, but kItems lists it
// and the two compress_trajectory_representatives specs right after the outlier pair, before
// SimplifyConfigClass. Only the table order reaches the module.
extern const FunctionSpec compress_trajectory_batch;
extern const FunctionSpec compress_trajectory_representatives_presorted;
extern const FunctionSpec compress_trajectory_representatives_indexed;
extern const FunctionSpec interpolate_trajectory_indexed;
extern const FunctionSpec interpolate_trajectory_presorted;
extern const FunctionSpec interpolate_at_indexed;
extern const FunctionSpec interpolate_at_presorted;
// kItems puts InterpolationConfigClass before the four interpolate specs, DistanceConfigClass
// before trajectory_distance and SmoothConfigClass before the smooth pair.
extern const FunctionSpec trajectory_distance;
extern const FunctionSpec smooth_trajectory_indexed;
extern const FunctionSpec smooth_trajectory_presorted;
extern const FunctionSpec trajectory_shape_signatures;
extern const FunctionSpec cluster_trajectory_shape_signatures;
extern const FunctionSpec cdr_approx_travel_minutes;
extern const FunctionSpec cdr_visitation_stays;
extern const FunctionSpec cdr_trip_indices;
extern const FunctionSpec latlng_to_h3_numpy;
extern const FunctionSpec latlng_to_h3_arrow;
extern const FunctionSpec h3_to_latlng_arrow;
extern const FunctionSpec latlng_to_h3_centered_arrow;
extern const FunctionSpec h3_polygons_to_cells;
extern const FunctionSpec h3_cells_to_boundaries;
extern const FunctionSpec od_edge_counts_presorted;
extern const FunctionSpec h3_cluster_labels_arrow;
extern const FunctionSpec trajectory_predictability_batch;
extern const FunctionSpec real_entropy_users;
extern const FunctionSpec diversity_users;
extern const FunctionSpec detect_stay_locations_batch_presorted;
extern const FunctionSpec detect_stay_locations_batch_indexed;
extern const FunctionSpec stvd_emd;
extern const FunctionSpec common_part_of_commuters;
extern const FunctionSpec common_part_of_commuters_u64;
extern const FunctionSpec common_part_of_links;
extern const FunctionSpec common_part_of_links_u64;
extern const FunctionSpec common_part_of_commuters_distance;
extern const FunctionSpec wasserstein;
extern const FunctionSpec jensen_shannon;
extern const FunctionSpec kullback_leibler_divergence;
extern const FunctionSpec cluster_kmeans;
extern const FunctionSpec cluster_standardized_kmeans_arrow;
extern const FunctionSpec cluster_gmm;
extern const FunctionSpec model_gravity_matrix_numpy;
extern const FunctionSpec model_gravity_od_row_numpy;
extern const FunctionSpec model_gravity_flows_arrow;
extern const FunctionSpec model_radiation_probabilities;
extern const FunctionSpec model_radiation_flows_arrow;
extern const FunctionSpec model_radiation_sample_flows_arrow;
extern const FunctionSpec model_truncated_power_law_samples;
extern const FunctionSpec model_distance_matrix_numpy;
extern const FunctionSpec model_epr_simulate_agents;
extern const FunctionSpec model_epr_simulate_agents_arrow;
// The markov_diary specs are declared before the ditras and social-graph specs. kItems instead
// places the four social-graph functions right after the EPR pair, then the markov_diary block,
// NextLocationModelsClass, the geosim and sts_epr pairs, and the ditras pair last before
// PrivacyRiskResultClass.
extern const FunctionSpec markov_diary_update_chain;
extern const FunctionSpec markov_diary_normalize;
extern const FunctionSpec markov_diary_build_cdf;
extern const FunctionSpec markov_diary_fit_from_arrays;
extern const FunctionSpec markov_diary_fit_from_arrow;
extern const FunctionSpec markov_diary_batch_generate;
extern const FunctionSpec markov_diary_batch_generate_arrow;
extern const FunctionSpec markov_diary_generate;
extern const FunctionSpec model_ditras_simulate_agents;
extern const FunctionSpec model_ditras_simulate_agents_arrow;
// The four specs from social_graph.cpp are the list-returning pair followed by the Arrow pair, and
// they keep this order in kItems.
extern const FunctionSpec model_social_graph_edges_to_csr;
extern const FunctionSpec model_social_graph_random_geometric;
extern const FunctionSpec model_social_graph_edges_to_csr_arrow;
extern const FunctionSpec model_social_graph_random_geometric_arrow;
extern const FunctionSpec model_geosim_simulate_agents;
extern const FunctionSpec model_geosim_simulate_agents_arrow;
extern const FunctionSpec model_sts_epr_simulate_agents;
extern const FunctionSpec model_sts_epr_simulate_agents_arrow;
// In kItems, privacy_assess_risk follows PrivacyRiskResultClass as the last entry, so it ends
// __all__.
extern const FunctionSpec privacy_assess_risk;

namespace {

// The array's length is counted from its initializers, so adding or removing an entry needs no
// count changed anywhere. An entry is either function_item over a declared spec or class_item
// instantiated for a class type. A missing declaration fails to compile, while a declared spec
// left out of this table compiles and is simply absent from the module.
const ModuleItem kItems[] = {
    function_item(activity_counts),
    function_item(interest_network),
    function_item(mean_area_volume_arrow),
    function_item(factorize_arrow),
    function_item(activity_transition_counts),
    function_item(daily_activity_percentages),
    function_item(haversine_km),
    function_item(haversine_m_batch),
    function_item(visitation_distances_km),
    function_item(visitation_distances),
    function_item(bin_visitation_law_arrow),
    function_item(aggregate_visitation_cells_arrow),
    function_item(fit_truncated_powerlaw_grid),
    function_item(daily_unique_location_histogram_arrow),
    function_item(jump_lengths_km),
    function_item(jump_lengths_presorted),
    function_item(jump_lengths_indexed),
    function_item(time_ordered_user_indices),
    function_item(radius_of_gyration_presorted),
    function_item(indexed_user_indices),
    function_item(single_user_indices),
    function_item(radius_of_gyration_indexed),
    function_item(maximum_distance_presorted),
    function_item(maximum_distance_indexed),
    function_item(presorted_user_starts_ends),
    function_item(validate_timestamps_sorted),
    function_item(coordinates_all_finite),
    function_item(validate_timestamps_within_ends),
    function_item(value_run_boundaries),
    function_item(total_distance_presorted),
    function_item(total_distance_indexed),
    function_item(k_radius_of_gyration_km),
    function_item(k_radius_of_gyration_presorted),
    function_item(k_radius_of_gyration_indexed),
    function_item(number_of_visits_presorted),
    function_item(number_of_visits_indexed),
    function_item(number_of_locations_presorted),
    function_item(number_of_locations_indexed),
    function_item(location_frequency_values_indexed),
    function_item(location_frequency_presorted),
    function_item(frequency_rank_indexed),
    function_item(frequency_rank_presorted),
    function_item(recency_rank_values_indexed),
    function_item(recency_rank_presorted),
    function_item(individual_mobility_network_indexed),
    function_item(individual_mobility_network_presorted),
    function_item(max_distance_from_point_presorted),
    function_item(max_distance_from_point_indexed),
    function_item(home_location_presorted),
    function_item(home_location_indexed),
    function_item(waiting_times_presorted),
    function_item(waiting_times_presorted_flat),
    function_item(waiting_times_indexed),
    function_item(waiting_times_indexed_flat),
    function_item(square_displacement_km2),
    function_item(mean_square_displacement_indexed),
    function_item(uncorrelated_entropy_indexed),
    function_item(contact_graph_metrics),
    function_item(recast_local_clustering_coefficients),
    function_item(recast_topological_overlaps),
    function_item(recast_expected_degree_graph),
    function_item(recast_aggregate_event_graphs),
    function_item(recast_classify),
    function_item(recast_event_graphs),
    function_item(recast_rnd),
    function_item(recast_t_rnd),
    function_item(recast_validate),
    function_item(canonical_adjacency_form),
    function_item(encode_motif_purposes),
    function_item(daily_motifs_indexed),
    function_item(daily_motifs_presorted),
    function_item(daily_motifs_indexed_joined),
    function_item(daily_motifs_presorted_joined),
    function_item(tripleg_lengths_attributed),
    function_item(trips_from_timeline),
    function_item(tours_from_trips),
    class_item<RoadNetworkHandleClass>(),
    function_item(subsample_waypoints),
    function_item(nearest_nodes_arrow),
    function_item(nearest_event_within_window),
    class_item<FilterConfigClass>(),
    function_item(filter_trajectory),
    function_item(filter_trajectory_presorted),
    function_item(filter_trajectory_indexed),
    class_item<OutlierConfigClass>(),
    function_item(outlier_trajectory_presorted),
    function_item(outlier_trajectory_indexed),
    function_item(compress_trajectory_batch),
    function_item(compress_trajectory_representatives_presorted),
    function_item(compress_trajectory_representatives_indexed),
    class_item<SimplifyConfigClass>(),
    function_item(simplify_trajectory_presorted),
    function_item(simplify_trajectory_indexed),
    class_item<SegmentConfigClass>(),
    function_item(segment_trajectory_presorted),
    function_item(segment_trajectory_indexed),
    function_item(expand_5min_trajectory_batch_indexed),
    function_item(expand_5min_trajectory_with_imputation_batch_indexed),
    class_item<InterpolationConfigClass>(),
    function_item(interpolate_trajectory_indexed),
    function_item(interpolate_trajectory_presorted),
    function_item(interpolate_at_indexed),
    function_item(interpolate_at_presorted),
    class_item<DistanceConfigClass>(),
    function_item(trajectory_distance),
    class_item<SmoothConfigClass>(),
    function_item(smooth_trajectory_indexed),
    function_item(smooth_trajectory_presorted),
    function_item(trajectory_shape_signatures),
    function_item(cluster_trajectory_shape_signatures),
    function_item(cdr_approx_travel_minutes),
    function_item(cdr_visitation_stays),
    function_item(cdr_trip_indices),
    function_item(latlng_to_h3_numpy),
    function_item(latlng_to_h3_arrow),
    function_item(h3_to_latlng_arrow),
    function_item(latlng_to_h3_centered_arrow),
    function_item(h3_polygons_to_cells),
    function_item(h3_cells_to_boundaries),
    function_item(od_edge_counts_presorted),
    function_item(h3_cluster_labels_arrow),
    function_item(trajectory_predictability_batch),
    function_item(real_entropy_users),
    function_item(diversity_users),
    function_item(detect_stay_locations_batch_presorted),
    function_item(detect_stay_locations_batch_indexed),
    function_item(stvd_emd),
    function_item(common_part_of_commuters),
    function_item(common_part_of_commuters_u64),
    function_item(common_part_of_links),
    function_item(common_part_of_links_u64),
    function_item(common_part_of_commuters_distance),
    function_item(wasserstein),
    function_item(jensen_shannon),
    function_item(kullback_leibler_divergence),
    function_item(cluster_kmeans),
    function_item(cluster_standardized_kmeans_arrow),
    function_item(cluster_gmm),
    function_item(model_gravity_matrix_numpy),
    function_item(model_gravity_od_row_numpy),
    function_item(model_gravity_flows_arrow),
    function_item(model_radiation_probabilities),
    function_item(model_radiation_flows_arrow),
    function_item(model_radiation_sample_flows_arrow),
    function_item(model_truncated_power_law_samples),
    function_item(model_distance_matrix_numpy),
    function_item(model_epr_simulate_agents),
    function_item(model_epr_simulate_agents_arrow),
    function_item(model_social_graph_edges_to_csr),
    function_item(model_social_graph_random_geometric),
    function_item(model_social_graph_edges_to_csr_arrow),
    function_item(model_social_graph_random_geometric_arrow),
    function_item(markov_diary_update_chain),
    function_item(markov_diary_normalize),
    function_item(markov_diary_build_cdf),
    function_item(markov_diary_fit_from_arrays),
    function_item(markov_diary_fit_from_arrow),
    function_item(markov_diary_batch_generate),
    function_item(markov_diary_batch_generate_arrow),
    function_item(markov_diary_generate),
    class_item<NextLocationModelsClass>(),
    function_item(model_geosim_simulate_agents),
    function_item(model_geosim_simulate_agents_arrow),
    function_item(model_sts_epr_simulate_agents),
    function_item(model_sts_epr_simulate_agents_arrow),
    function_item(model_ditras_simulate_agents),
    function_item(model_ditras_simulate_agents_arrow),
    class_item<PrivacyRiskResultClass>(),
    function_item(privacy_assess_risk),
};

// Runs as the module's Py_mod_exec slot once Python has created the module object with
// kPoolStateSize bytes of per-module state. Python treats a return of -1 as a failed import and 0
// as success.
int core_module_exec(PyObject* module) {
    // The pool is published first, and a negative result returns at once, so no function or class
    // is added to a module whose pool step failed.
    if (publish_pool(module) < 0) return -1;
    // The result of execute_module over kItems is returned unchanged as the slot's status.
    return execute_module(module, kItems);
}

// Multi-phase initialisation slots: one exec slot and the zero entry Python requires to end the
// list. Slot values are stored as void*, hence the cast of the function pointer.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&core_module_exec)},
    {0, nullptr},
};

// Fields in order are the base, the name "_core", an empty docstring, kPoolStateSize bytes of
// state per module object, and no method table, since every callable comes from kItems in
// core_module_exec. Then come the slots and no traverse, clear or free hooks.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "",
    kPoolStateSize,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace korvane::py

// The name PyInit__core matches the module name _core, which Python looks for when importing
// korvane._core. PyModuleDef_Init returns the definition rather than a module, which selects
// multi-phase initialisation, so Python then creates the module and runs core_module_exec.
PyMODINIT_FUNC PyInit__core() { return PyModuleDef_Init(&korvane::py::kModule); }
