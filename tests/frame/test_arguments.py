import pytest

import korvane._core as core

hk = core.haversine_km

PARSING_CASES = [
    (lambda: hk(1, 2, 3), "haversine_km() missing 1 required positional argument: 'lon2'"),
    (lambda: hk(1, 2), "haversine_km() missing 2 required positional arguments: 'lat2' and 'lon2'"),
    (lambda: hk(), "haversine_km() missing 4 required positional arguments: 'lat1', 'lon1', 'lat2', and 'lon2'"),
    (lambda: hk(1, 2, lon2=4), "haversine_km() missing 1 required positional argument: 'lat2'"),
    (lambda: hk(1, 2, 3, 4, 5), "haversine_km() takes 4 positional arguments but 5 were given"),
    (lambda: hk(1, 2, 3, 4, x=1), "haversine_km() got an unexpected keyword argument 'x'"),
    (lambda: hk(1, 2, 3, 4, lat1=1), "haversine_km() got multiple values for argument 'lat1'"),
    (lambda: hk(lat1=1, lon1=2, lat2=3, lon2=4, lat3=5), "haversine_km() got an unexpected keyword argument 'lat3'"),
    (lambda: core.DistanceConfig(x=1), "DistanceConfig.__new__() got an unexpected keyword argument 'x'"),
    (lambda: core.DistanceConfig("dtw", 0.1, 3),
     "DistanceConfig.__new__() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda: core.SmoothConfig("kalman_cv", method="kalman_cv"),
     "SmoothConfig.__new__() got multiple values for argument 'method'"),
    (lambda: core.InterpolationConfig(*range(6)),
     "InterpolationConfig.__new__() takes from 0 to 5 positional arguments but 6 were given"),
    (lambda: core.DistanceConfig(**{"epsilon_km": 1.0, "x": 1}),
     "DistanceConfig.__new__() got an unexpected keyword argument 'x'"),
]


@pytest.mark.parametrize("call,message", PARSING_CASES)
def test_parsing_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert type(info.value) is TypeError


def test_one_given_positional_uses_was():
    with pytest.raises(TypeError, match=r"takes from 0 to 3 positional arguments but 4 were given"):
        core.SmoothConfig(1, 2, 3, 4)


PREFIX_CASES = [
    # A TypeError while an argument is taken gains the prefix and keeps its text.
    (lambda: hk("a", 0, 0, 0), TypeError, "argument 'lat1': must be real number, not str"),
    (lambda: hk(0, 0, 0, None), TypeError, "argument 'lon2': must be real number, not NoneType"),
    (lambda: core.InterpolationConfig(seed="x"), TypeError,
     "argument 'seed': 'str' object cannot be interpreted as an integer"),
    (lambda: core.InterpolationConfig(method=3), TypeError, "argument 'method': 'int' object is not an instance of 'str'"),
    # Other errors pass unchanged.
    (lambda: core.InterpolationConfig(seed=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: core.InterpolationConfig(method="x"), ValueError, 'unknown interpolate method: "x"'),
]


@pytest.mark.parametrize("call,kind,message", PREFIX_CASES)
def test_argument_prefix_rule(call, kind, message):
    with pytest.raises(kind) as info:
        call()
    assert type(info.value) is kind
    assert str(info.value) == message


class _TypeErrorSubclass(TypeError):
    pass


class _FailingFloat:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


def test_prefix_only_for_exact_type_error_and_keeps_cause():
    cause = KeyError("root")
    error = TypeError("bad float")
    error.__cause__ = cause
    with pytest.raises(TypeError) as info:
        hk(0, _FailingFloat(error), 0, 0)
    assert str(info.value) == "argument 'lon1': bad float"
    assert info.value.__cause__ is cause

    with pytest.raises(_TypeErrorSubclass, match="^sub$"):
        hk(0, _FailingFloat(_TypeErrorSubclass("sub")), 0, 0)
    with pytest.raises(ZeroDivisionError):
        hk(0, _FailingFloat(ZeroDivisionError()), 0, 0)


def test_next_call_after_a_failure_works():
    with pytest.raises(TypeError):
        hk("a", 0, 0, 0)
    assert hk(0, 0, 0, 0) == 0.0
