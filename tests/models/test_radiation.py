"""Radiation model: probabilities, rounded flows and sampled trips against transcriptions and laws."""

import math

import numpy as np
import pyarrow as pa
import pytest
import scipy.stats

import korvane._core as core
from models import radiation_reference as ref


def places(n, seed, nan_at=(), zero_at=()):
    rng = np.random.default_rng(seed)
    lat, lng = rng.uniform(40.0, 41.0, n), rng.uniform(-4.0, -3.0, n)
    rel = rng.uniform(1.0, 1000.0, n)
    out = rng.uniform(0.0, 200.0, n)
    lat[list(nan_at)] = math.nan
    rel[list(zero_at)] = 0.0
    return lat, lng, rel, out


def arrow(*columns):
    return [pa.array(np.asarray(c, dtype=np.float64)) for c in columns]


def triples(result):
    arrays = [pa.array(a) for a in result]
    assert [a.type for a in arrays] == [pa.uint32(), pa.uint32(), pa.float64()]
    return tuple(a.to_pylist() for a in arrays)


def same(got, expected):
    """Equal indices; values bit for bit, except that any NaN equals any NaN."""
    assert list(got[0]) == list(expected[0]) and list(got[1]) == list(expected[1])
    a, b = np.array(got[2], dtype=np.float64), np.array(expected[2], dtype=np.float64)
    assert np.array_equal(np.isnan(a), np.isnan(b))
    assert a[~np.isnan(a)].tobytes() == b[~np.isnan(b)].tobytes()


# Three places on a line: 1 is nearer to 0 than 2 is. Relevances 2, 1, 1; outflow at 0 only.
LINE = ([0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [2.0, 1.0, 1.0], [7.5, 0.0, 0.0])


def test_three_places_example():
    lat, lng, rel, out = LINE
    assert core.model_radiation_probabilities(*(np.array(c) for c in LINE)) == (
        [0, 0], [1, 2], [0.6666666666666666, 0.3333333333333333])
    assert triples(core.model_radiation_flows_arrow(*arrow(*LINE), "flows")) == ([0, 0], [1, 2], [5.0, 3.0])
    assert triples(core.model_radiation_flows_arrow(*arrow(*LINE), "Flows")) == (
        [0, 0], [1, 2], [0.6666666666666666, 0.3333333333333333])


@pytest.mark.parametrize("nan_at,zero_at,outflow_edits", [
    ((), (), {}),
    ((7,), (3, 11), {2: 0.0, 5: -4.0, 8: math.nan}),  # NaN outflow keeps its row; 0 and negative have none
])
def test_probabilities_are_bit_equal_to_the_transcription(nan_at, zero_at, outflow_edits):
    lat, lng, rel, out = places(60, 1, nan_at=nan_at, zero_at=zero_at)
    lat[20], lng[20] = lat[4], lng[4]  # equal distances from everywhere: the lower index first
    lat[30], lng[30] = lat[31], lng[31]
    # Distances that differ in their last bits only: the nearer one first whatever its index.
    lat[40], lng[40] = lat[41], np.nextafter(lng[41], -np.inf)
    lat[50], lng[50] = np.nextafter(lat[49], np.inf), lng[49]
    for k, v in outflow_edits.items():
        out[k] = v
    expected = ref.od_probabilities(lat, lng, rel, out)
    same(core.model_radiation_probabilities(lat, lng, rel, out), expected)
    for fmt in ("flows", "probabilities"):
        same(triples(core.model_radiation_flows_arrow(*arrow(lat, lng, rel, out), fmt)),
             ref.flows(lat, lng, rel, out, fmt))


def test_rows_sum_to_one_for_positive_relevances():
    lat, lng, rel, out = places(300, 2)
    origins, _, p = core.model_radiation_probabilities(lat, lng, rel, out + 1.0)
    sums = np.bincount(origins, weights=p)
    assert len(sums) == 300
    np.testing.assert_allclose(sums, 1.0, rtol=0, atol=1e-12)


def test_nan_distances_go_last_in_index_order():
    lat, lng, rel, out = places(8, 3, nan_at=(2, 5))
    out[:] = 0.0
    out[0] = 1.0
    _, destinations, _ = core.model_radiation_probabilities(lat, lng, rel, out)
    assert destinations[-2:] == [2, 5]
    assert sorted(destinations[:-2]) == [1, 3, 4, 6, 7]


THIRD_OUT = 1.0 / (1.0 - 1.0 / 3.0)  # the factor of an origin holding a third of all relevance

# (columns, expected probabilities function result)
PROBABILITY_CASES = [
    pytest.param(([], [], [], []), ([], [], []), id="no-places"),
    pytest.param(([1.0], [2.0], [5.0], [3.0]), ([], [], []), id="one-place"),
    pytest.param(([0.0, 0.0, 0.0], [0.0, 1.0, -1.0], [1.0, 1.0, 1.0], [1.0, 0.0, 0.0]),
                 ([0, 0], [1, 2], [THIRD_OUT / 2.0, THIRD_OUT / 6.0]), id="tie-lower-index-first"),
    pytest.param(([0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [2.0, 0.0, 1.0], [1.0, 0.0, 0.0]),
                 ([0, 0], [1, 2], [0.0, (2.0 * (1.0 / (1.0 - 2.0 / 3.0))) / (2.0 * 3.0)]), id="zero-relevance-kept"),
]


@pytest.mark.parametrize("columns,expected", PROBABILITY_CASES)
def test_probability_cases(columns, expected):
    got = core.model_radiation_probabilities(*(np.array(c, dtype=np.float64) for c in columns))
    assert got == expected
    kept = [k for k, p in enumerate(expected[2]) if p > 0.0]
    assert triples(core.model_radiation_flows_arrow(*arrow(*columns), "probabilities")) == tuple(
        [c[k] for k in kept] for c in expected)


def test_sampled_flows_are_bit_equal_to_the_transcription():
    lat, lng, rel, out = places(40, 4, zero_at=(6,))
    out[3], out[9], out[12] = 3.9, -2.0, math.nan
    for seed in (0, 17, 2**64 - 1):
        same(triples(core.model_radiation_sample_flows_arrow(*arrow(lat, lng, rel, out), seed)),
             ref.sample_flows(lat, lng, rel, out, seed))


def sample(columns, seed=5):
    return triples(core.model_radiation_sample_flows_arrow(*arrow(*columns), seed))


def outflow_per_origin(result, n):
    return np.bincount(result[0], weights=result[2], minlength=n).tolist()


SIX = places(6, 5)[:3]
LINE4 = ([0.0, 0.0, 0.0, 0.0], [0.0, 1.0, 2.0, 3.0])
SQUARE = ([0.0, 0.0, 5.0, 5.0], [0.0, 1.0, 0.0, 1.0])


def totals_and_order(result, columns):
    assert outflow_per_origin(result, 6) == [3.0, 0.0, 0.0, 0.0, 10.0, 1.0]
    assert result == sample(columns), "a seed repeats"
    # Within an origin, nearest destination first; pairs without trips are absent.
    probabilities = core.model_radiation_probabilities(*(np.asarray(c, dtype=np.float64) for c in columns))
    order = {(o, d): k for k, (o, d) in enumerate(zip(probabilities[0], probabilities[1]))}
    positions = [order[(o, d)] for o, d in zip(result[0], result[1])]
    assert positions == sorted(positions) and 0.0 not in result[2]


def equals(expected):
    def check(result, columns):
        assert result == expected
    return check


def skipped_origin_draws_nothing(result, columns):
    # Origin 0 (relevance 0) has NaN probabilities: without draws, origin 1 draws what it draws
    # when origin 0 sends nothing.
    lat, lng, rel, out = columns
    assert result == sample((lat, lng, rel, [0.0, *out[1:]]))
    assert outflow_per_origin(result, 4) == [0.0, 20.0, 0.0, 0.0]


def as_transcribed(result, columns):
    for seed in (1, 2, 3):
        same(sample(columns, seed), ref.sample_flows(*columns, seed))


# (columns (lat, lng, rel, tot_outflows), check of the trips drawn with seed 5)
SAMPLED_CASES = [
    pytest.param((*SIX, [3.9, -2.0, math.nan, 0.0, 10.0, 1.0]), totals_and_order, id="outflows-truncate"),
    pytest.param((*LINE4, [5.0, 0.0, 0.0, 0.0], [50.0, 0.0, 0.0, 0.0]), equals(([], [], [])),
                 id="probabilities-sum-to-zero"),
    pytest.param((*LINE4, [0.0, 4.0, 0.0, 3.0], [9.0, 20.0, 0.0, 0.0]), skipped_origin_draws_nothing,
                 id="skipped-origin-draws-nothing"),
    pytest.param(([0.0, 0.0], [0.0, 1.0], [2.0, 1.0], [7.0, 3.0]), equals(([0, 1], [1, 0], [7.0, 3.0])),
                 id="single-destination"),
    # Origin 0 has one destination with positive probability among three: its seven trips take
    # seven draws, which origin 3 must see as the transcription does.
    pytest.param((*SQUARE, [2.0, 1.0, 0.0, 0.0], [7.0, 0.0, 0.0, 25.0]), as_transcribed,
                 id="one-usable-destination-still-draws"),
    pytest.param((*SQUARE, [2.0, 1.0, 0.0, 0.0], [7.0, 0.0, 0.0, 0.0]), equals(([0], [1], [7.0])),
                 id="one-usable-destination-takes-all"),
    pytest.param(([], [], [], []), equals(([], [], [])), id="no-places"),
    pytest.param((*SIX, np.zeros(6)), equals(([], [], [])), id="no-positive-outflow"),
]


@pytest.mark.parametrize("columns,check", SAMPLED_CASES)
def test_sampled_flow_cases(columns, check):
    check(sample(columns), columns)


def test_large_outflows_match_the_probabilities():
    lat, lng, rel, out = places(30, 7)
    out[:] = 0.0
    out[[0, 13]] = [200_000.0, 150_000.0]
    origins, destinations, p = core.model_radiation_probabilities(lat, lng, rel, out)
    o_s, d_s, trips = sample((lat, lng, rel, out), seed=2024)
    for origin in (0, 13):
        mine = [k for k, o in enumerate(origins) if o == origin]
        observed = dict((d, t) for o, d, t in zip(o_s, d_s, trips) if o == origin)
        f_obs = np.array([observed.get(destinations[k], 0.0) for k in mine])
        f_exp = np.array([p[k] for k in mine]) * out[origin]
        assert f_obs.sum() == out[origin]
        assert scipy.stats.chisquare(f_obs, f_exp * (f_obs.sum() / f_exp.sum())).pvalue > 0.001


F = np.array([0.0, 1.0, 2.0, 3.0])
STRIDED = np.linspace(0.0, 1.0, 8)[::2]

NUMPY_ERRORS = [
    ((F.astype(np.float32), F, F, F), TypeError, "^argument 'latitudes': "),
    ((F, F, [1.0, 2.0, 3.0, 4.0], F), TypeError, "^argument 'relevances': "),
    ((F, F, F, F.astype(np.int64)), TypeError, "^argument 'tot_outflows': "),
    ((F, STRIDED, F[:2], F), TypeError, "^The given array is not contiguous or is misaligned.$"),
    ((F, F, F[:3], F[:2]), ValueError, "^relevances must have the same length as the coordinate arrays$"),
    ((F, F, F, F[:2]), ValueError, "^tot_outflows must have the same length as the coordinate arrays$"),
    ((F[:3], F, F, F), ValueError, "^latitudes must have the same length as the coordinate arrays$"),
]


@pytest.mark.parametrize("columns,error,message", NUMPY_ERRORS)
def test_probabilities_errors(columns, error, message):
    with pytest.raises(error, match=message):
        core.model_radiation_probabilities(*columns)


A = pa.array(F)

# (columns, seed, error, message); the flows function shares everything but the seed.
ARROW_ERRORS = [
    ((A, A, [1.0], A), 0, ValueError, "^Expected object with __arrow_c_array__ method"),
    ((A, A, A, A), -1, OverflowError, None),
    ((A, pa.array(F, pa.float32()), A, A), 0, ValueError, "^expected float64 Arrow array for longitudes$"),
    ((A, A, A, pa.array([1.0, None, 2.0, 3.0])), 0, ValueError,
     "^Arrow array for tot_outflows must not contain nulls$"),
    ((A, A, pa.array(F[:2]), pa.array(F[:2])), 0, ValueError,
     "^relevances must have the same length as the coordinate arrays$"),
]


@pytest.mark.parametrize("columns,seed,error,message", ARROW_ERRORS)
def test_arrow_errors(columns, seed, error, message):
    with pytest.raises(error, match=message):
        core.model_radiation_sample_flows_arrow(*columns, seed)
    if error is not OverflowError:
        with pytest.raises(error, match=message):
            core.model_radiation_flows_arrow(*columns, "flows")


# Sampling failures: a negative relevance makes a negative probability in a run whose sum
# is positive; an infinite outflow would never finish its trips, nor would one of 1e300
# (or outflows adding up to one trip past 2^32), which are refused before any draw.
TOO_MANY_TRIPS = "^tot_outflows must not add up to more than 4294967296 trips to sample$"
SAMPLING_ERRORS = [
    (([0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [1.0, 1.0, 3.0], [1e300, 0.0, 0.0]), TOO_MANY_TRIPS),
    (([0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [1.0, 1.0, 3.0], [2.0**31, 2.0**31, 1.9]), TOO_MANY_TRIPS),
    (([0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [1.0, 3.0, -1.0], [5.0, 0.0, 0.0]),
     "^A weight is invalid in distribution$"),
    (([0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [1.0, 1.0, 3.0], [math.inf, 0.0, 0.0]),
     "^tot_outflows must be finite to sample trips$"),
    (([0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [1.0, 1.0, 3.0], [2.0, 0.0, math.inf]),
     "^tot_outflows must be finite to sample trips$"),
]


@pytest.mark.parametrize("columns,message", SAMPLING_ERRORS)
def test_sampling_errors(columns, message):
    with pytest.raises(ValueError, match=message):
        core.model_radiation_sample_flows_arrow(*arrow(*columns), 3)


def test_infinite_outflow_of_an_origin_without_usable_probabilities_is_skipped():
    columns = ([0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [1.0, 0.0, 0.0], [math.inf, 0.0, 0.0])
    assert sample(columns) == ([], [], [])


def test_thread_count_does_not_change_a_byte(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np, pyarrow as pa
        import korvane._core as core
        rng = np.random.default_rng(9)
        n = 500
        cols = [rng.uniform(40, 41, n), rng.uniform(-4, -3, n), rng.uniform(1, 1000, n), rng.uniform(0, 300, n)]
        def digest(arrays):
            return [hashlib.sha256(np.asarray(a).tobytes()).hexdigest() for a in arrays]
        print(digest(core.model_radiation_probabilities(*cols)))
        arrows = [pa.array(c) for c in cols]
        print(digest(pa.array(a).to_numpy() for a in core.model_radiation_flows_arrow(*arrows, "flows")))
        print(digest(pa.array(a).to_numpy() for a in core.model_radiation_sample_flows_arrow(*arrows, 12)))
    """)
