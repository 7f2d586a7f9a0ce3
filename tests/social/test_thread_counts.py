from support import run_python


def test_same_bytes_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np
        import pyarrow as pa
        import korvane._core as core

        def digest(*arrays):
            h = hashlib.sha256()
            for a in arrays:
                h.update(np.asarray(a if isinstance(a, np.ndarray) else pa.array(a).to_numpy()).tobytes())
            return h.hexdigest()

        rng = np.random.default_rng(5)
        n = 300_000
        starts = rng.integers(-5 * 86_400_000, 25 * 86_400_000, n)
        ends = starts + rng.integers(0, 6 * 3_600_000, n)
        columns = (pa.array(rng.integers(0, 20_000, n), pa.uint32()), pa.array(rng.integers(0, 2_000, n), pa.uint32()),
                   pa.array(starts), pa.array(ends))
        graphs = core.recast_event_graphs(*columns, 300_000)
        edges = core.recast_aggregate_event_graphs(*graphs[1:])
        edge_from, edge_to = pa.array(edges[0]).to_numpy(), pa.array(edges[1]).to_numpy()
        print(len(edge_from), digest(*graphs), digest(*edges))
        print(digest(*core.contact_graph_metrics(20_000, edge_from, edge_to)))
        print(digest(core.recast_topological_overlaps(20_000, edge_from, edge_to)))
        # The day edges repeat pairs across days: a multigraph.
        day_from, day_to = pa.array(graphs[2]).to_numpy(), pa.array(graphs[3]).to_numpy()
        print(digest(*core.contact_graph_metrics(20_000, day_from, day_to)))
    """)


def test_null_models_and_classification_same_for_one_and_eight_threads(same_for_thread_counts):
    same_for_thread_counts("""
        import hashlib
        import numpy as np
        import pyarrow as pa
        import korvane._core as core

        def digest(*arrays):
            h = hashlib.sha256()
            for a in arrays:
                h.update(repr(a).encode() if isinstance(a, (int, float)) else
                         np.asarray(a if isinstance(a, np.ndarray) else pa.array(a).to_numpy()).tobytes())
            return h.hexdigest()

        rng = np.random.default_rng(6)
        n = 15_000
        starts = rng.integers(0, 8 * 86_400_000, n)
        columns = (pa.array(rng.integers(0, 1_500, n), pa.uint32()), pa.array(rng.integers(0, 60, n), pa.uint32()),
                   pa.array(starts), pa.array(starts + rng.integers(0, 4 * 3_600_000, n)))
        graphs = core.recast_event_graphs(*columns, 600_000)
        print(digest(*core.recast_t_rnd(1_500, *graphs, 5, 9)))
        print(digest(*core.recast_rnd(1_500, *graphs[2:], 9)))
        print(digest(*core.recast_expected_degree_graph(rng.integers(0, 50, 200_000).astype(np.uint64), 9)))
        for p_rnd in (0.05, 0.9):
            print(digest(*core.recast_classify(1_500, *columns, 600_000, p_rnd, 5, 3)))
        print(digest(*core.recast_validate(1_500, *columns, 600_000, 0.05, 5, 3)))
    """)


def test_many_replicas_run_on_about_as_many_threads_as_the_pool():
    # One thread per replica would be 20,000 threads; the pool has 4.
    out = run_python("""
        import os, threading
        import pyarrow as pa
        import korvane._core as core

        columns = (pa.array([0, 1, 2], pa.uint32()), pa.array([7, 7, 7], pa.uint32()), pa.array([0, 0, 0]),
                   pa.array([3_600_000] * 3))
        core.recast_classify(3, *columns, 1, 0.5, 1, 0)  # starts the pool's workers
        before = len(os.listdir("/proc/self/task"))
        peak, done = before, False

        def watch():
            global peak
            while not done:
                peak = max(peak, len(os.listdir("/proc/self/task")))

        watcher = threading.Thread(target=watch)
        watcher.start()
        result = core.recast_classify(3, *columns, 1, 0.5, 20_000, 0)
        done = True
        watcher.join()
        print(before, peak, result[7])
    """, threads=4)
    before, peak, windows = map(int, out.split())
    assert windows == 1
    assert peak - before - 1 <= 4 + 2  # the watcher, at most 4 replica threads, a little slack for the runtime
