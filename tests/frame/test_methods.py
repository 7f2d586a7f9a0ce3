"""Class methods: bound by their text signature, named Class.method() in messages, self borrowed after parsing."""
import inspect

import pytest

import korvane._testhooks as hooks

Probe = hooks.MethodProbe


def test_method_record_and_signature():
    assert Probe.describe.__text_signature__ == "($self, a, b=None)"
    assert Probe.describe.__doc__ is None or Probe.describe.__doc__ == ""
    params = inspect.signature(Probe(3).describe).parameters
    assert list(params) == ["a", "b"]
    assert params["b"].default is None
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params.values())


@pytest.mark.parametrize("call,expected", [
    (lambda p: p.describe(1), (7, 1, None)),
    (lambda p: p.describe(1, 2), (7, 1, 2)),
    (lambda p: p.describe(b=2, a=1), (7, 1, 2)),
    (lambda p: p.describe(1, b=None), (7, 1, None)),
])
def test_arguments_bind_by_position_and_keyword(call, expected):
    assert call(Probe(7)) == expected


@pytest.mark.parametrize("call,message", [
    (lambda p: p.describe(), "MethodProbe.describe() missing 1 required positional argument: 'a'"),
    (lambda p: p.describe(1, 2, 3), "MethodProbe.describe() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda p: p.describe(1, x=2), "MethodProbe.describe() got an unexpected keyword argument 'x'"),
    (lambda p: p.describe(1, a=2), "MethodProbe.describe() got multiple values for argument 'a'"),
])
def test_parsing_messages_name_the_class(call, message):
    with pytest.raises(TypeError) as info:
        call(Probe())
    assert str(info.value) == message


def test_self_is_borrowed_after_the_arguments_are_bound():
    probe = Probe(2)
    seen = []

    def inside():
        for call in (lambda: probe.describe(), lambda: probe.describe(1), lambda: len(probe)):
            try:
                call()
            except (TypeError, RuntimeError) as e:
                seen.append((type(e), str(e)))
        return "done"

    assert hooks.call_while_exclusively_borrowed(probe, inside) == "done"
    assert seen == [
        (TypeError, "MethodProbe.describe() missing 1 required positional argument: 'a'"),
        (RuntimeError, "Already mutably borrowed"),
        (RuntimeError, "Already mutably borrowed"),
    ]
    # The borrows were released on every exit.
    assert probe.describe(0) == (2, 0, None) and len(probe) == 2


def test_a_non_instance_self_is_refused():
    with pytest.raises(TypeError):
        Probe.describe(object(), 1)
