import json

import pytest

import colloquy


@pytest.mark.parametrize(
    "at, removed, added, mode, shift, undo",
    [
        (283, 2, 12, "replace", "+10 (every line below 284)", "-10 (every line below 294)"),
        (5, 3, 3, "replace", "0 (nothing moved)", "0 (nothing moved)"),
        (10, 5, 1, "replace", "-4 (every line below 14)", "+4 (every line below 10)"),
        (1, 0, 2, "insert_before", "+2 (every line)", "-2 (every line below 2)"),
        (7, 0, 3, "insert_before", "+3 (every line below 6)", "-3 (every line below 9)"),
        (10, 0, 4, "insert_after", "+4 (every line below 10)", "-4 (every line below 14)"),
        (0, 0, 1, "insert_after", "+1 (every line)", "-1 (every line below 1)"),
        (1, 1, 0, "replace", "-1 (every line below 1)", "+1 (every line)"),
        (4, 2, 5, "overwrite", "+3 (every line below 5)", "-3 (every line below 8)"),
    ],
)
def test_line_shifts(at, removed, added, mode, shift, undo):
    assert colloquy._line_shifts(at, removed, added, mode) == (shift, undo)


NOTE = " ...[clipped -- call profile/get_definition yourself for the rest]"


def card_of_length(n):
    card = {"name": ""}
    card["name"] = "x" * (n - len(json.dumps(card)))
    assert len(json.dumps(card)) == n
    return card


def test_a_card_at_the_limit_is_unchanged_and_one_over_is_clipped():
    at = card_of_length(2400)
    assert colloquy._clip_card(at) is at
    over = card_of_length(2401)
    clipped = colloquy._clip_card(over)
    assert list(clipped) == ["truncated"]
    assert clipped["truncated"] == json.dumps(over)[:2400] + colloquy._alias_text(NOTE)


def test_the_limit_and_the_text_form():
    card = {"name": "é" * 20, "where": ("a.py", 3), "kind": {1, 2}}
    text = json.dumps(card, default=str)
    assert colloquy._clip_card(card, len(text)) is card
    assert colloquy._clip_card(card, 10) == {"truncated": text[:10] + colloquy._alias_text(NOTE)}


def test_a_card_that_cannot_be_written_comes_back_unchanged():
    loop = {}
    loop["self"] = loop
    assert colloquy._clip_card(loop, 1) is loop
    keyed = {("a", "b"): 1}
    assert colloquy._clip_card(keyed, 1) is keyed
