import html
import random
import re

import pytest

import colloquy

SAFE = ' target="_blank" rel="noopener noreferrer">'


def ext(href, text):
    return '<a href="' + href + '"' + SAFE + text + "</a>"


@pytest.mark.parametrize(
    "src, expected",
    [
        ('<a href="https://x.org/a">X</a>', ext("https://x.org/a", "X")),
        ('<a class="c" href="http://x.org" title="t" target="_self">X</a>', ext("http://x.org", "X")),
        ('<A HREF="HTTPS://X.ORG">X</A>', ext("HTTPS://X.ORG", "X")),
        # Relative paths, fragments, other schemes and protocol-relative links collapse.
        ('see <a href="src/app.py">app.py</a>.', "see app.py."),
        ('<a href="#top">top</a>', "top"),
        ('<a href="mailto:a@b.c">mail</a>', "mail"),
        ('<a href="javascript:alert(1)">js</a>', "js"),
        ('<a href="//evil.example">e</a>', "e"),
        ('<a href=" https://x.org">pad</a>', "pad"),
        # Single-quoted, bare and spaced hrefs are anchors too.
        ("<a href='https://x.org/?q=\"1\"'>Q</a>", ext("https://x.org/?q=&quot;1&quot;", "Q")),
        ("<a href='../up'>up</a>", "up"),
        ("<a href=https://x.org/p>B</a>", ext("https://x.org/p", "B")),
        ("<a href=javascript:go()>B</a>", "B"),
        ('<a href = "https://x.org" >S</a>', ext("https://x.org", "S")),
        ('<a\nhref\t=\n"rel">S</a>', "S"),
        # The renderer's escaped href is read back before it is escaped again.
        ('<a href="https://x.org/?a=1&amp;b=2">E</a>', ext("https://x.org/?a=1&amp;b=2", "E")),
        ('<a href="https://x.org/?a=1&b=\'2\'<>">E</a>', ext("https://x.org/?a=1&amp;b=&#x27;2&#x27;&lt;&gt;", "E")),
        ('<a href="&#104;ttps://x.org">N</a>', ext("https://x.org", "N")),
        ('<a href="&#109;&#97;&#105;&#108;&#116;&#111;:a@b.c">&#97;@b.c</a>', "&#97;@b.c"),
        # Text over several lines, markup inside and several anchors.
        ('<a href="https://x.org">line\n<code>two</code></a>', ext("https://x.org", "line\n<code>two</code>")),
        ('<a href="a">1</a> and <a href="https://b.org">2</a>', "1 and " + ext("https://b.org", "2")),
        # Not anchors: no href, no closing tag, other tags.
        ("<a name=x>anchor</a>", "<a name=x>anchor</a>"),
        ('<a href="https://x.org">open', '<a href="https://x.org">open'),
        ('<abbr href="x">A</abbr>', '<abbr href="x">A</abbr>'),
        ('<link href="x">', '<link href="x">'),
        ("", ""),
    ],
)
def test_defuse_table(src, expected):
    out = colloquy._defuse_anchors(src)
    assert out == expected
    assert colloquy._defuse_anchors(out) == out


@pytest.mark.parametrize(
    "raw",
    ["https://x.org/?a=1&amp;b=2", "https://x.org/&lt;&gt;&quot;&#x27;", "https://x.org/&copy&amp", "https://x.org/&notin;&notit;",
     "https://x.org/&#0;&#x80;&#xD800;&#1114112;&#x1F600;&#13;&#1;", "https://x.org/&#999999999999999999999;", "https://x.org/&unknown;&",
     "https://é.org/&eacute;é&#;&#x;&amp"],
)
def test_href_decoding_matches_host_html(raw):
    assert colloquy._defuse_anchors('<a href="' + raw + '">t</a>') == ext(html.escape(html.unescape(raw)), "t")


def test_nested_and_random_markup_settles_in_one_call():
    assert colloquy._defuse_anchors('<a href="x"><a href="y">t</a></a>') == "t"
    rng = random.Random(11)
    pieces = ['<a href="https://x.org/&amp;">', "<a href='#f'>", "<a href=https://y>", "<a href=rel>", "<a>", "</a>",
              "</A>", "<a ", " href=", '"', "'", ">", "<", "&amp;", "&", "text", "\n", "é", "<b>"]
    for _ in range(600):
        s = "".join(rng.choice(pieces) for _ in range(rng.randint(0, 14)))
        once = colloquy._defuse_anchors(s)
        assert colloquy._defuse_anchors(once) == once, s
        # What stays of an anchor is always one with a web href in its settled form.
        for m in colloquy._ANCHOR_RE.finditer(once):
            assert re.match(r'<a href="(?i:https?://)[^"]*" target="_blank" rel="noopener noreferrer">', m.group(0)), (s, once)


def test_input_kinds():
    s = "no links <b>here</b>"
    assert colloquy._defuse_anchors(s) is s
    with pytest.raises(TypeError):
        colloquy._defuse_anchors(None)


def test_lone_surrogate_does_not_hide_a_link():
    assert colloquy._defuse_anchors('<a href="x\ud800">t</a>') == "t"
    assert colloquy._defuse_anchors('<a href="https://x.org/\ud800">t</a>') == ext("https://x.org/\ufffd", "t")
    s = "no link \ud800"
    assert colloquy._defuse_anchors(s) is s


def test_anchor_pattern_is_a_host_pattern():
    rx = colloquy._ANCHOR_RE
    assert rx.flags & re.S and rx.flags & re.I
    m = rx.search("<a x=1 href = 'u'>in\nner</a>")
    assert m.group(2) == "u" and m.group(4) == "in\nner"
