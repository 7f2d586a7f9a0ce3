import inspect

import pytest

import korvane._core as core

SIGNATURES = {
    "DistanceConfig": '(method="dtw", epsilon_km=0.1)',
    "InterpolationConfig": '(method="linear", sampling_rate_s=3600.0, max_speed_kmh=300.0, step_std_km=0.01, seed=0)',
    "SmoothConfig": '(method="kalman_cv", process_noise_std_km=0.05, measurement_noise_std_km=0.1)',
}


@pytest.mark.parametrize("name,signature", SIGNATURES.items())
def test_text_signature_and_doc(name, signature):
    cls = getattr(core, name)
    assert cls.__text_signature__ == signature.replace('"', "'") or cls.__text_signature__ == signature
    assert cls.__doc__ == ""


def test_interpolation_signature_parameters():
    params = inspect.signature(core.InterpolationConfig).parameters
    assert list(params) == ["method", "sampling_rate_s", "max_speed_kmh", "step_std_km", "seed"]
    assert [p.default for p in params.values()] == ["linear", 3600.0, 300.0, 0.01, 0]


CONSTRUCTION_ERRORS = [
    (lambda: core.InterpolationConfig(method="Linear"), ValueError, 'unknown interpolate method: "Linear"'),
    (lambda: core.InterpolationConfig(method=""), ValueError, 'unknown interpolate method: ""'),
    (lambda: core.InterpolationConfig(method='a"b\\c\t\n\r\0\x07é'), ValueError,
     'unknown interpolate method: "a\\"b\\\\c\\t\\n\\r\\0\\u{7}é"'),
    (lambda: core.SmoothConfig(method="Kalman_CV"), ValueError, 'unknown smooth method: "Kalman_CV"'),
    (lambda: core.InterpolationConfig(method="nope", seed="s"), TypeError,
     "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (lambda: core.SmoothConfig(method="nope", measurement_noise_std_km="x"), TypeError,
     "argument 'measurement_noise_std_km': must be real number, not str"),
    (lambda: core.InterpolationConfig(seed=-1), OverflowError, None),
    (lambda: core.InterpolationConfig(seed=2**64), OverflowError, None),
    (lambda: core.DistanceConfig(method=None), TypeError, "argument 'method': 'None' is not an instance of 'str'"),
]


@pytest.mark.parametrize("call,kind,message", CONSTRUCTION_ERRORS)
def test_construction_errors(call, kind, message):
    with pytest.raises(kind) as info:
        call()
    assert type(info.value) is kind
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize(
    "make",
    [
        lambda: core.InterpolationConfig(seed=2**64 - 1, sampling_rate_s=5),
        lambda: core.SmoothConfig(process_noise_std_km=-1.0),
        lambda: core.DistanceConfig(method="anything at all", epsilon_km=float("nan")),
        lambda: core.InterpolationConfig("random_walk", 1, 2, 3, 4),
    ],
)
def test_accepted_values(make):
    obj = make()
    with pytest.raises(AttributeError):
        obj.seed
    with pytest.raises(AttributeError):
        obj.method = "x"
