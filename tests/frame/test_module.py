import importlib
import inspect
import sys

import pytest

import korvane._core as core
from frame.registration_order import CLASSES, REGISTRATION_ORDER


def test_module_docstring_is_empty_string():
    assert core.__doc__ == ""


def test_all_follows_the_fixed_order_of_what_exists():
    assert core.__all__ == [n for n in REGISTRATION_ORDER if hasattr(core, n)]
    own = {n for n in vars(core) if not n.startswith("__")}
    assert own == set(core.__all__), "the module holds nothing but its registered items"


@pytest.mark.parametrize("name", [n for n in REGISTRATION_ORDER if n not in CLASSES and hasattr(core, n)])
def test_function_record(name):
    f = getattr(core, name)
    assert f.__module__ == core.__name__
    assert f.__self__ is core
    assert f.__name__ == name
    params = inspect.signature(f).parameters.values()
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params)


# Functions whose docstring is their text signature alone: __doc__ is None.
SIGNATURE_ONLY = [
    "markov_diary_update_chain", "markov_diary_normalize", "markov_diary_build_cdf",
    "markov_diary_fit_from_arrays", "markov_diary_fit_from_arrow", "markov_diary_batch_generate",
    "markov_diary_batch_generate_arrow", "markov_diary_generate",
    "model_ditras_simulate_agents", "model_ditras_simulate_agents_arrow",
    "model_geosim_simulate_agents", "model_geosim_simulate_agents_arrow",
    "model_sts_epr_simulate_agents", "model_sts_epr_simulate_agents_arrow",
    "factorize_arrow", "total_distance_indexed", "square_displacement_km2", "contact_graph_metrics",
    "recast_classify", "recast_expected_degree_graph", "trips_from_timeline", "nearest_nodes_arrow",
    "trajectory_distance", "stvd_emd", "wasserstein",
]


@pytest.mark.parametrize("name", SIGNATURE_ONLY)
def test_docstring_is_the_text_signature_alone(name):
    f = getattr(core, name)
    assert f.__doc__ is None
    assert f.__text_signature__.startswith("(")


@pytest.mark.parametrize("name", sorted(n for n in CLASSES if hasattr(core, n)))
def test_class_properties(name):
    cls = getattr(core, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    parameters = inspect.signature(cls).parameters.values() if cls.__text_signature__ else None
    if parameters is not None and all(p.default is not p.empty for p in parameters):
        instance = cls()
        assert not hasattr(instance, "__dict__")


def test_reimport_gives_new_functions_but_the_same_classes():
    first_function, first_class = core.haversine_km, core.DistanceConfig
    sys.modules.pop("korvane._core")
    fresh = importlib.import_module("korvane._core")
    try:
        assert fresh is not core
        assert fresh.haversine_km is not first_function
        assert fresh.DistanceConfig is first_class
    finally:
        sys.modules["korvane._core"] = core


def test_init_function_is_the_only_exported_symbol():
    import shutil
    import subprocess

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", core.__file__], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit__core"]
