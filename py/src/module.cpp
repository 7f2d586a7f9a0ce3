// The extension module korvane._core: its definition and its registration
// table. The table lists every function and class once, in the module's fixed
// order (each class just before functions of its own subsystem); that order is
// the order of __all__.
#include "frame/module.hpp"
#include "trajectory/settings_classes.hpp"

namespace korvane::py {

extern const FunctionSpec haversine_km;
extern const FunctionSpec haversine_m_batch;
extern const FunctionSpec latlng_to_h3_numpy;
extern const FunctionSpec latlng_to_h3_arrow;
extern const FunctionSpec h3_to_latlng_arrow;
extern const FunctionSpec latlng_to_h3_centered_arrow;
extern const FunctionSpec h3_polygons_to_cells;
extern const FunctionSpec h3_cells_to_boundaries;
extern const FunctionSpec h3_cluster_labels_arrow;

namespace {

const ModuleItem kItems[] = {
    function_item(haversine_km),
    function_item(haversine_m_batch),
    class_item<InterpolationConfigClass>(),
    class_item<DistanceConfigClass>(),
    class_item<SmoothConfigClass>(),
    function_item(latlng_to_h3_numpy),
    function_item(latlng_to_h3_arrow),
    function_item(h3_to_latlng_arrow),
    function_item(latlng_to_h3_centered_arrow),
    function_item(h3_polygons_to_cells),
    function_item(h3_cells_to_boundaries),
    function_item(h3_cluster_labels_arrow),
};

int core_module_exec(PyObject* module) { return execute_module(module, kItems); }

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&core_module_exec)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace korvane::py

PyMODINIT_FUNC PyInit__core() { return PyModuleDef_Init(&korvane::py::kModule); }
