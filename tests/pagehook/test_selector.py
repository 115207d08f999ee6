import pytest

import pagehook


def targets(sel):
    return [(t["kind"], t["name"], t["combinator"]) for t in pagehook.parse_selector(sel)]


@pytest.mark.parametrize("sel, expected", [
    ("ul > li.item:hover", [("tag", "ul", None), ("tag", "li", ">"), ("class", "item", None), ("pseudo", "hover", None)]),
    ("a > * b", [("tag", "a", None), ("tag", "b", None)]),
    ("> a", [("tag", "a", ">")]),
    ("a >", [("tag", "a", None)]),
    ("*", []),
    ("*.x", [("class", "x", None)]),
    (":not(:nth-child(2))", [("pseudo", "not(:nth-child(2)", None)]),
    ("a:nth-child(2n+1)", [("tag", "a", None), ("pseudo", "nth-child(2n+1)", None)]),
    ("[ title ]", [("attr", "title", None)]),
    ("[*|href]", []),
    (".a::before", [("class", "a", None), ("pseudo", "before", None)]),
    ("a, > b", [("tag", "a", None), ("tag", "b", ">")]),
    ("h1 ,, h2", [("tag", "h1", None), ("tag", "h2", None)]),
    ("#x #x", [("id", "x", None), ("id", "x", None)]),
    ("input[type=text] ~ label", [("tag", "input", None), ("attr", "type", None), ("tag", "label", "~")]),
    ("", []), (" , ,", []),
])
def test_parse_selector(sel, expected):
    assert targets(sel) == expected


def test_target_record_keys():
    assert list(pagehook.parse_selector("a")[0]) == ["kind", "name", "combinator"]


@pytest.mark.parametrize("tokens, expected", [
    (["#a", ".b", "c"], (1, 1, 1)),
    (["::before", ":hover", "[x]", ">", "+", "~", "*"], (0, 2, 1)),
    (["a:before"], (0, 0, 1)),
    ([], (0, 0, 0)),
])
def test_specificity(tokens, expected):
    assert pagehook._specificity(tokens) == expected


def groups(sel):
    return [(g["subject"], g["spec"], g["has_state"], g["has_context"], g["universal"])
            for g in pagehook._cascade_groups(sel)]


@pytest.mark.parametrize("sel, expected", [
    ("ul > li.item:hover", [(["li", ".item", ":hover"], (0, 2, 2), True, True, False)]),
    ("a > * b", [(["b"], (0, 0, 2), False, True, False)]),
    ("> a", [(["a"], (0, 0, 1), False, False, False)]),
    ("a >", [(["a"], (0, 0, 1), False, False, False)]),
    ("*", [(["*"], (0, 0, 0), False, False, True)]),
    ("*.x", [(["*", ".x"], (0, 1, 0), False, False, False)]),
    ("a:nth-child(2n+1)", [(["1"], (0, 1, 1), False, True, False)]),
    ("[ title ]", [([], (0, 1, 0), False, True, True)]),
    ("a, > b", [(["a"], (0, 0, 1), False, False, False), (["b"], (0, 0, 1), False, False, False)]),
    ("h1 ,, h2", [(["h1"], (0, 0, 1), False, False, False), (["h2"], (0, 0, 1), False, False, False)]),
    ("", []), (" , ", []), (">", []),
])
def test_cascade_groups(sel, expected):
    assert groups(sel) == expected


@pytest.mark.parametrize("sel, expected", [
    # Commas inside parentheses or brackets do not cut groups.
    (":is(.a, .b)", [([".b"], (0, 1, 0), False, True, False)]),
    ("a:not(.x,.y), .b", [(["a", ":not(.x,.y)"], (0, 1, 1), True, False, False), ([".b"], (0, 1, 0), False, False, False)]),
    ('[title="a,b"]', [(['[title="a,b"]'], (0, 1, 0), False, False, False)]),
])
def test_cascade_groups_split_at_top_level_commas(sel, expected):
    assert groups(sel) == expected


def test_cascade_group_keys():
    assert list(pagehook._cascade_groups("a")[0]) == ["subject", "spec", "has_state", "has_context", "universal"]


EL = {"n": 0, "tag": "div", "id": "main", "classes": ["a", "b"], "attrs": {"title": "t", "id": "main"},
      "inline_style": {}, "parent": None, "start_line": 1, "end_line": 1}


@pytest.mark.parametrize("subject, expected", [
    (["#main"], True), ([".a", ".b"], True), (["[title]"], True), (["[title=x]"], True),
    (["div", "#main", ".a"], True), (["*"], True), ([], True), (["[*|x]"], True),
    (["#Main"], False), (["DIV"], False), ([".c"], False), (["[href]"], False), ([":hover"], False),
])
def test_matches(subject, expected):
    assert pagehook._matches(subject, EL) is expected


def test_matches_element_without_id():
    assert pagehook._matches(["#x"], dict(EL, id=None)) is False
