"""A plain-Python transcription of the next-location models: context tuples to Counters."""

from collections import Counter


def fit_reference(location_codes, sorted_indices, ends, order):
    """Per user: (sequence, {context tuple, most recent first: Counter of next locations})."""
    users, start = [], 0
    for end in ends:
        seq = [location_codes[i] for i in sorted_indices[start:end]]
        tables = {}
        for i, loc in enumerate(seq):
            for j in range(min(i, order) + 1):
                context = tuple(seq[i - 1 - t] for t in range(j))
                tables.setdefault(context, Counter())[loc] += 1
        users.append((seq, tables))
        start = end
    return users


def context_counts(seq, tables, context, order, backoff):
    """The Counter that answers a context: the longest known one, or none without backoff."""
    m = min(len(context), order)
    if m == 0:
        return tables.get((), Counter())
    if not seq:
        return tables.get((), Counter()) if backoff else Counter()
    recent = tuple(reversed(context))[:m]
    matched = 0
    while matched < m and recent[:matched + 1] in tables:
        matched += 1
    if matched < m and not backoff:
        return Counter()
    return tables.get(recent[:matched], Counter())


def predict_reference(users, order, backoff, context_codes, starts, ends, top_k):
    """(codes, probs, out_user_starts, out_user_ends) as Python lists."""
    codes, probs, out_starts, out_ends = [], [], [], []
    for (seq, tables), s, e in zip(users, starts, ends):
        counts = context_counts(seq, tables, context_codes[s:e], order, backoff)
        total = sum(counts.values())
        ranked = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:top_k]
        out_starts.append(len(codes))
        for code, count in ranked:
            codes.append(code)
            probs.append(count / total)
        out_ends.append(len(codes))
    return codes, probs, out_starts, out_ends
