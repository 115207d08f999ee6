"""The native scanners against the host's re with the module's own patterns,
on random text: Unicode classes, word boundaries and lazy matches must agree."""
import random
import re

import pagehook

PIECES = ["<", ">", "a", "Z", " ", "\u00a0", "\x1c", "\u2028", "\n", "/", "=", ">", "-", "_", "é", "字", "1",
          "document.", "console.", "const", "let", "return", "=>", "x", ".", "#", "[", "]", "(", ")", ":", "::",
          "{", "}", ";", ",", "~", "+", "*", "'", '"', "\\", "querySelector", "getElementById", "\u0301", "ǅ"]


def texts(seed, count, length):
    rng = random.Random(seed)
    for _ in range(count):
        yield "".join(rng.choice(PIECES) for _ in range(rng.randrange(length)))


def reference_classify(t):
    tag = pagehook._HTML_TAG.search(t)
    marker = pagehook._JS_MARKERS.search(t)
    if tag and (not marker or tag.start() <= marker.start()):
        return "html"
    if marker:
        return "js"
    return "css" if pagehook._css_shaped(t) else None


def test_classify_region_agrees_with_re():
    for t in texts(1, 5000, 30):
        assert pagehook._classify_region(t) == reference_classify(t), repr(t)


def reference_targets(sel):
    out, pending = [], None
    for tok in pagehook._SEL_TOKEN.findall(sel):
        if tok in (">", "+", "~"):
            pending = tok
            continue
        if tok == "*":
            pending = None
            continue
        if tok[0] in "#.":
            out.append(("id" if tok[0] == "#" else "class", tok[1:], pending))
        elif tok[0] == "[":
            m = re.match(r"\[\s*([\w-]+)", tok)
            if m:
                out.append(("attr", m.group(1), pending))
        elif tok[0] == ":":
            out.append(("pseudo", tok.lstrip(":"), pending))
        else:
            out.append(("tag", tok, pending))
        pending = None
    return out


def test_parse_selector_agrees_with_re():
    for t in texts(2, 5000, 20):
        got = [(x["kind"], x["name"], x["combinator"]) for x in pagehook.parse_selector(t)]
        assert got == reference_targets(t), repr(t)
        groups = pagehook._cascade_groups(t) if "," not in t else []
        if groups:
            parts = [p for p in pagehook._COMBINATOR.split(t.strip()) if p]
            assert groups[0]["subject"] == pagehook._SEL_TOKEN.findall(parts[-1]), repr(t)


def test_scan_js_agrees_with_re():
    calls = [".getElementById(", ".querySelectorAll (", ".closest(\n", ".matches(", "querySelector("]
    rng = random.Random(3)
    for t in texts(4, 3000, 25):
        t = "".join(rng.choice(calls) + piece if rng.random() < 0.3 else piece for piece in t.split(" "))
        expected = [(m.group(1), m.group(3)[:160], t.count("\n", 0, m.start()) + 1)
                    for m in pagehook._JS_QUERY.finditer(t)]
        got = [(r["api"], r["selector"], r["line"]) for r in pagehook.scan_js(t, 0)]
        assert got == expected, repr(t)
