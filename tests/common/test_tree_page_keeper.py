"""Tree page keepers share one budget of kept pages across threads."""
import _sorvo_testhooks as hooks


def test_largest_holder_purges_and_keepers_give_back_their_share():
    big = "".join(f"def f{i}(a, b):\n    return [a + b * {i} for _ in range(a)]\n" for i in range(3000))
    small = "x = 1\n"
    after_a, after_b, after_a_purge, after_b_end, after_a_end = hooks.tree_keepers_in_turn("python", big, small)
    # A keeps its tree's pages while there is room.
    assert after_a > 0
    # B is over the room but holds less than its share: it keeps its pages
    # rather than fault them in again.
    assert after_b > after_a
    # A, the largest holder, purges when it finds no room.
    assert after_a_purge == after_b - after_a
    # An ended keeper's share leaves the total.
    assert after_b_end == 0
    assert after_a_end == 0
