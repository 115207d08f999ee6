"""The insertion-ordered map of the resolution tables against a plain model:
a list of items whose removal moves the last item into the hole. Small maps
are scanned and larger ones hashed, so the runs cross that line both ways."""
import random

import _sorvo_testhooks as h
import pytest


def model(steps):
    items, seen = [], []
    for op, key, value in steps:
        keys = [k for k, _ in items]
        if op == "set":
            if key in keys:
                items[keys.index(key)] = (key, value)
            else:
                items.append((key, value))
        elif op == "erase" and key in keys:
            hole = keys.index(key)
            last = items.pop()
            if hole < len(items):
                items[hole] = last
        keys = [k for k, _ in items]
        seen.append((len(items), keys.index(key) if key in keys else -1))
    return seen, items


@pytest.mark.parametrize("keys,steps", [(6, 200), (40, 2000), (400, 6000)])
def test_ordered_map_follows_the_model(keys, steps):
    rng = random.Random(keys)
    # Few distinct keys collide in the index's probe runs, so removals shift them.
    names = [f"k{i}" for i in range(keys)]
    run = []
    for _ in range(steps):
        r = rng.random()
        op = "set" if r < 0.6 else "erase" if r < 0.97 else "reserve"
        run.append((op, rng.choice(names), rng.randint(0, 3 * keys)))
    seen, items = h.resolution_ordered_map_steps(run)
    want_seen, want_items = model(run)
    assert seen == want_seen
    assert items == want_items
