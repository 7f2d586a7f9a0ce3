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
