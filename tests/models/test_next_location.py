"""NextLocationModels: per-user order-k Markov models with backoff, fitted once, queried by predict_batch."""
import inspect
import random

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import korvane._core as core
from models.next_location_reference import fit_reference, predict_reference

Models = core.NextLocationModels


def u32(values):
    return pa.array(values, type=pa.uint32())


def u64(values):
    return pa.array(values, type=pa.uint64())


def result_lists(result):
    codes, probs, starts, ends = (pa.array(a).to_pylist() for a in result)
    return codes, probs, starts, ends


def one_user(seq, order=1, backoff=True):
    return Models(u32(seq), u64(range(len(seq))), u64([len(seq)]), order=order, backoff=backoff)


def predict_one(model, context, top_k=1):
    return result_lists(model.predict_batch(u32(context), u64([0]), u64([len(context)]), top_k=top_k))


# The user 5, 7, 5, 9 fitted with order 1 (with and without backoff), one context per case.
PREDICTION_CASES = [
    # context, top_k, backoff, codes, probs
    ([5], 1, True, [7], [0.5]),             # 7 and 9 tie at one count each: the smaller code wins
    ([5], 5, True, [7, 9], [0.5, 0.5]),     # two candidates, not five
    ([9], 1, True, [5], [0.5]),             # known location without continuation: backs off to the root
    ([4], 1, True, [5], [0.5]),             # unknown location: the root too
    ([9], 1, False, [], []),
    ([4], 1, False, [], []),
    ([], 5, False, [5, 7, 9], [0.5, 0.25, 0.25]),  # the empty context is the root, also without backoff
    ([7, 5], 5, True, [7, 9], [0.5, 0.5]),  # order 1 reads only the last code
    ([5], 0, True, [], []),
]


@pytest.mark.parametrize("context,top_k,backoff,codes,probs", PREDICTION_CASES)
def test_predictions_of_an_order_one_model(context, top_k, backoff, codes, probs):
    assert predict_one(one_user([5, 7, 5, 9], backoff=backoff), context, top_k) == (codes, probs, [0], [len(codes)])


def test_fit_shapes_seen_through_predictions():
    order2 = one_user([5, 7, 5, 9], order=2, backoff=False)
    assert predict_one(order2, [7, 5], top_k=3)[:2] == ([9], [1.0])
    assert predict_one(order2, [5, 7], top_k=3)[:2] == ([5], [1.0])
    assert predict_one(order2, [9, 5], top_k=3)[:2] == ([], [])  # the context [5, 9-before-it] never occurred
    # Order 0: the user's location frequencies whatever the context.
    order0 = one_user([3, 1, 3, 3, 2], order=0, backoff=False)
    assert predict_one(order0, [1, 2], top_k=9)[:2] == ([3, 1, 2], [0.6, 0.2, 0.2])
    # An empty range has no candidates; an empty ends fits no user.
    empty_user = Models(u32([1, 2]), u64([0, 1]), u64([0]))
    assert predict_one(empty_user, [], top_k=3) == ([], [], [0], [0])
    assert predict_one(empty_user, [1], top_k=3) == ([], [], [0], [0])
    nobody = Models(u32([1, 2]), u64([0, 1]), u64([]))
    assert len(nobody) == 0
    assert result_lists(nobody.predict_batch(u32([]), u64([]), u64([]))) == ([], [], [], [])


def test_users_follow_the_indexed_grouping_and_offsets_chain():
    # user 0: rows 4, 0, 4 (codes 50, 10, 50); user 1: nothing; user 2: rows 2, 1, 2, 3.
    codes = u32([10, 20, 30, 40, 50])
    model = Models(codes, u64([4, 0, 4, 2, 1, 2, 3, 0]), u64([3, 3, 7]), order=1, backoff=False)
    assert len(model) == 3
    got = result_lists(model.predict_batch(u32([50, 30, 9]), u64([0, 2, 1]), u64([1, 3, 2]), top_k=5))
    assert got == ([10, 20, 40], [1.0, 0.5, 0.5], [0, 1, 1], [1, 1, 3])


def test_sixteen_bit_dense_coding_limit():
    codes = np.arange(65536, dtype=np.uint32) * 3
    assert len(one_user(codes, order=1)) == 1
    with pytest.raises(ValueError) as info:
        one_user(np.append(codes, np.uint32(1)), order=1)
    assert str(info.value) == ("user has more than 65536 distinct locations, exceeding the u16 dense-coding limit "
                               "used by the context-trie backend")


def random_population(rng, n_users):
    """Users of 0..60 visits over small per-user alphabets of arbitrary uint32 codes, rows in shuffled order."""
    alphabet = [rng.randrange(2**32) for _ in range(12)] + [0, 1, 2**32 - 1]
    sequences = []
    for _ in range(n_users):
        places = rng.sample(alphabet, rng.randint(1, 6))
        n = rng.choice([0, 1, 2, rng.randint(3, 60)])
        sequences.append([rng.choice(places) for _ in range(n)])
    flat = [c for s in sequences for c in s]
    rows = list(range(len(flat) + 3))
    rng.shuffle(rows)
    location_codes = [0] * len(rows)
    for pos, code in enumerate(flat):
        location_codes[rows[pos]] = code
    ends, total = [], 0
    for s in sequences:
        total += len(s)
        ends.append(total)
    return location_codes, rows, ends, sequences, alphabet


def random_contexts(rng, sequences, alphabet):
    codes, starts, ends = [], [], []
    for seq in sequences:
        n = rng.randint(0, 5)
        starts.append(len(codes))
        if seq and rng.random() < 0.7:
            i = rng.randint(0, len(seq))
            codes.extend(seq[max(0, i - n):i])
        else:
            codes.extend(rng.choice(alphabet) for _ in range(n))
        ends.append(len(codes))
    # Ranges may overlap and stand in any order.
    pairs = list(zip(starts, ends))
    return codes, [p[0] for p in pairs], [p[1] for p in pairs]


@pytest.mark.parametrize("seed", range(4))
def test_matches_the_transcription_on_random_users(seed):
    rng = random.Random(seed)
    location_codes, rows, ends, sequences, alphabet = random_population(rng, 40)
    ctx, starts, cends = random_contexts(rng, sequences, alphabet)
    for order in range(4):
        reference_users = fit_reference(location_codes, rows, ends, order)
        for backoff in (True, False):
            model = Models(u32(location_codes), u64(rows), u64(ends), order=order, backoff=backoff)
            for top_k in (0, 1, 3, 2**64 - 1):
                got = result_lists(model.predict_batch(u32(ctx), u64(starts), u64(cends), top_k=top_k))
                expected = predict_reference(reference_users, order, backoff, ctx, starts, cends, top_k)
                assert got == expected, (order, backoff, top_k)


def test_pandas_counts_agree_at_orders_zero_and_one():
    rng = random.Random(11)
    location_codes, rows, ends, sequences, _ = random_population(rng, 60)
    df = pd.DataFrame({
        "user": np.repeat(np.arange(len(sequences)), [len(s) for s in sequences]),
        "loc": np.array([c for s in sequences for c in s], dtype=np.int64),
    })
    n_users = len(sequences)

    # Order 0: every user's frequencies, asked with an empty context.
    order0 = Models(u32(location_codes), u64(rows), u64(ends), order=0)
    codes, probs, starts, stops = result_lists(order0.predict_batch(u32([]), u64([0] * n_users), u64([0] * n_users),
                                                                    top_k=1000))
    shares = df.groupby("user")["loc"].value_counts(normalize=True)
    for user in range(n_users):
        got = dict(zip(codes[starts[user]:stops[user]], probs[starts[user]:stops[user]]))
        expected = shares.loc[user].to_dict() if user in shares.index.get_level_values(0) else {}
        assert got.keys() == expected.keys()
        assert np.allclose([got[k] for k in expected], list(expected.values()), rtol=0, atol=1e-15)

    # Order 1 without backoff: the transitions after each (user, previous location).
    df["prev"] = df.groupby("user")["loc"].shift(1)
    transitions = df.dropna().astype({"prev": np.int64}).groupby(["user", "prev"])["loc"].value_counts()
    keys = transitions.index.droplevel(2).unique()
    order1 = Models(u32(location_codes), u64(rows), u64(ends), order=1, backoff=False)
    # One query per (user, prev) pair: a model per user index, so query each user in turn.
    ctx_by_user = {u: [] for u in range(n_users)}
    for user, prev in keys:
        ctx_by_user[user].append(prev)
    rounds = max(len(v) for v in ctx_by_user.values())
    for r in range(rounds):
        ctx = [ctx_by_user[u][r] if r < len(ctx_by_user[u]) else None for u in range(n_users)]
        flat = [c for c in ctx if c is not None]
        starts, pos = [], 0
        for c in ctx:
            starts.append(pos)
            pos += c is not None
        stops = [s + (c is not None) for s, c in zip(starts, ctx)]
        codes, _, out_starts, out_ends = result_lists(order1.predict_batch(u32(flat), u64(starts), u64(stops),
                                                                           top_k=1000))
        for user, prev in enumerate(ctx):
            if prev is None:
                continue
            expected = transitions.loc[(user, prev)]
            got = codes[out_starts[user]:out_ends[user]]
            assert sorted(got) == sorted(expected.index.tolist())


def test_same_predictions_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts("""
        import random
        import pyarrow as pa
        import korvane._core as core
        rng = random.Random(5)
        n = 60_000
        codes = [rng.randrange(300) for _ in range(n)]
        ends = sorted(rng.sample(range(n), 600)) + [n]
        rows = list(range(n))
        rng.shuffle(rows)
        m = core.NextLocationModels(pa.array(codes, pa.uint32()), pa.array(rows, pa.uint64()),
                                    pa.array(ends, pa.uint64()), order=3, backoff=True)
        starts = [rng.randrange(n - 4) for _ in ends]
        out = m.predict_batch(pa.array(codes, pa.uint32()), pa.array(starts, pa.uint64()),
                              pa.array([s + 3 for s in starts], pa.uint64()), top_k=4)
        for a in out:
            print(pa.array(a).to_pylist())
    """)


# --- errors, in the order of the checks ---------------------------------------------------------

class NotATuple:
    def __arrow_c_array__(self, requested_schema=None):
        return "nope"


LOC, IDX, ENDS = u32([5, 7, 5, 9]), u64([0, 1, 2, 3]), u64([4])

CONSTRUCTOR_ERRORS = [
    (lambda: Models(object(), IDX, ENDS), ValueError,
     "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
    (lambda: Models(NotATuple(), IDX, ENDS), TypeError,
     "argument 'location_codes': Expected __arrow_c_array__ to return a tuple."),
    (lambda: Models(LOC, IDX, NotATuple()), TypeError, "argument 'ends': Expected __arrow_c_array__ to return a tuple."),
    (lambda: Models(LOC, IDX, ENDS, backoff=1), TypeError, "argument 'backoff': "),
    (lambda: Models(LOC, IDX, ENDS, order="1"), TypeError, "argument 'order': "),
    (lambda: Models(LOC, IDX, ENDS, order=-1), OverflowError, ""),
    (lambda: Models(LOC, IDX, ENDS, order=2**64), OverflowError, ""),
    (lambda: Models(pa.array([5, 7], pa.int64()), IDX, ENDS), ValueError,
     "expected uint32 Arrow array for location_codes"),
    (lambda: Models(u32([5, None]), IDX, ENDS), ValueError, "Arrow array for location_codes must not contain nulls"),
    (lambda: Models(LOC, pa.array([0], pa.int64()), ENDS), ValueError, "expected uint64 Arrow index array"),
    (lambda: Models(LOC, IDX, u64([None])), ValueError, "Arrow index arrays must not contain nulls"),
    (lambda: Models(LOC, u64([0, 4]), u64([1])), ValueError, "index must be within location_codes bounds"),
    (lambda: Models(LOC, IDX, u64([3, 2])), ValueError, "range ends must be monotonically non-decreasing"),
    (lambda: Models(LOC, IDX, u64([5])), ValueError, "range end must be within index array bounds"),
    # The index check comes before the ends check; the type checks before both.
    (lambda: Models(LOC, u64([9]), u64([3, 2])), ValueError, "index must be within location_codes bounds"),
    (lambda: Models(pa.array([1.0]), u64([9]), u64([3, 2])), ValueError,
     "expected uint32 Arrow array for location_codes"),
    (lambda: Models(LOC, IDX), TypeError,
     "NextLocationModels.__new__() missing 1 required positional argument: 'ends'"),
]


MODEL = one_user([5, 7, 5, 9])
CTX, STARTS, STOPS = u32([5, 7]), u64([0]), u64([1])

PREDICT_ERRORS = [
    (lambda: MODEL.predict_batch(NotATuple(), STARTS, STOPS), TypeError,
     "argument 'context_codes': Expected __arrow_c_array__ to return a tuple."),
    (lambda: MODEL.predict_batch(CTX, STARTS, STOPS, top_k=-1), OverflowError, ""),
    (lambda: MODEL.predict_batch(CTX, STARTS, STOPS, top_k=1.5), TypeError, "argument 'top_k': "),
    (lambda: MODEL.predict_batch(u64([5]), STARTS, STOPS), ValueError, "expected uint32 Arrow array for context_codes"),
    (lambda: MODEL.predict_batch(u32([None]), STARTS, STOPS), ValueError,
     "Arrow array for context_codes must not contain nulls"),
    (lambda: MODEL.predict_batch(CTX, u32([0]), STOPS), ValueError, "expected uint64 Arrow index array"),
    (lambda: MODEL.predict_batch(CTX, STARTS, u64([None])), ValueError, "Arrow index arrays must not contain nulls"),
    (lambda: MODEL.predict_batch(CTX, u64([0, 0]), u64([1, 1])), ValueError,
     "models, context_starts, and context_ends must have the same length"),
    (lambda: MODEL.predict_batch(CTX, u64([0]), u64([1, 1])), ValueError,
     "models, context_starts, and context_ends must have the same length"),
    (lambda: MODEL.predict_batch(CTX, u64([2]), u64([1])), ValueError,
     "context_starts/context_ends must be within context_codes bounds"),
    (lambda: MODEL.predict_batch(CTX, u64([0]), u64([3])), ValueError,
     "context_starts/context_ends must be within context_codes bounds"),
    (lambda: MODEL.predict_batch(CTX, STARTS), TypeError,
     "NextLocationModels.predict_batch() missing 1 required positional argument: 'context_ends'"),
    (lambda: MODEL.predict_batch(CTX, STARTS, STOPS, 1, 2), TypeError,
     "NextLocationModels.predict_batch() takes from 3 to 4 positional arguments but 5 were given"),
    (lambda: Models.predict_batch(object(), CTX, STARTS, STOPS), TypeError, ""),
]


@pytest.mark.parametrize("call,kind,message", CONSTRUCTOR_ERRORS + PREDICT_ERRORS)
def test_errors(call, kind, message):
    """message is the whole text, or only its beginning when it is empty or ends in ': '."""
    with pytest.raises(kind) as info:
        call()
    assert type(info.value) is kind
    text = str(info.value)
    assert text.startswith(message) if message.endswith(": ") or not message else text == message


def test_bounds_are_checked_even_after_valid_users():
    model = Models(u32([1, 2, 3]), u64([0, 1, 2]), u64([1, 2, 3]))
    with pytest.raises(ValueError, match="^context_starts/context_ends must be within context_codes bounds$"):
        model.predict_batch(u32([1, 2]), u64([0, 1, 2]), u64([1, 2, 1]))


def test_class_properties():
    assert Models.__module__ == "builtins"
    assert Models.__name__ == Models.__qualname__ == "NextLocationModels"
    assert Models.__doc__ == (
        "An order-k (+ backoff) Markov next-location model, fit once per user and\n"
        "reused for many `predict_batch` calls -- fitting (building the\n"
        "transition-count tables) is the expensive step, not prediction, so one\n"
        "handle serves an entire evaluation pass instead of re-fitting per query\n"
        "(same \"prepare once, query many\" shape as `RoadNetworkHandle`).")
    assert Models.__text_signature__ == "(location_codes, sorted_indices, ends, order=1, backoff=True)"
    assert Models.predict_batch.__text_signature__ == "($self, context_codes, context_starts, context_ends, top_k=1)"
    assert list(inspect.signature(MODEL.predict_batch).parameters) == [
        "context_codes", "context_starts", "context_ends", "top_k"]
    with pytest.raises(TypeError):
        type("Derived", (Models,), {})
    assert not hasattr(MODEL, "__dict__")
    assert [n for n in vars(Models) if not n.startswith("__")] == ["predict_batch"]


def test_buffer_protocol_arrays_are_accepted():
    model = Models(np.array([5, 7, 5, 9], dtype=np.uint32), np.arange(4, dtype=np.uint64), np.array([4], np.uint64))
    got = model.predict_batch(np.array([5], np.uint32), np.array([0], np.uint64), np.array([1], np.uint64))
    assert result_lists(got) == ([7], [0.5], [0], [1])
