"""A file's syntax trees are thrown away with their heap when its analysis
ends. What can go wrong is memory safety: a parser, tree or cursor that
outlives the heap, or a host parse on the same thread that picks up a block
of it. Each case runs in a fresh interpreter, so that grammars load while an
analysis is under way and a crash fails the case instead of the session.
"""
import subprocess
import sys
import textwrap

import pytest

STYLE_A = "<style>\n.btn { color: red; margin: 0; }\n.btn::after { padding: 1px; }\n</style>"
STYLE_B = "<style>\nbody { margin: 2px; }\n#main { border: 0; }\n</style>"
SOURCES = {
    # Indents, strings and f-strings: the grammar's external scanner at work.
    "app.py": textwrap.dedent('''\
        import os

        class Page:
            """A page."""

            def render(self, name):
                if name:
                    return f"<b>{name!r:>{10}}</b>"
                return os.path.join('a', "b")

        def main():
            Page().render('x')
    '''),
    # Two style sheets: two more parses, with a second grammar, in one file.
    "page.py": (
        f"A = '''<html><head>{STYLE_A}</head><body>plenty of text so that the literal is long enough</body></html>'''\n"
        f"B = '''<html><head>{STYLE_B}</head><body>plenty of text so that the literal is long enough</body></html>'''\n"
        "def render():\n    return A + B\n"
    ),
    "lib.c": "#include <stdio.h>\nstatic int add(int a, int b) { return a + b; }\nint main(void) { return add(1, 2); }\n",
    "vec.h": "namespace util {\ntemplate <typename T> struct Vec { T* p; int size() const { return 0; } };\n}\n",
    "app.js": "import x from './y';\nclass A { m() { return x(1); } }\nfunction f() { new A().m(); }\n",
}

PRELUDE = textwrap.dedent('''
    import os, sys, tempfile, threading
    sys.path.append(sys.argv[1])
    import cartograph2, editor
    import _sorvo_testhooks as hooks

    SOURCES = @SOURCES@
    LANG = {".py": "python", ".c": "c", ".h": "cpp", ".js": "javascript"}
    ROOT = tempfile.mkdtemp()

    def write(name, text):
        path = os.path.join(ROOT, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    PATHS = {name: write(name, text) for name, text in SOURCES.items()}
    sys.setrecursionlimit(1000)
    # Fails after its parse, while the walks over its tree run.
    DEEP = write("deep.py", "x = " + "(" * 1500 + "1" + ")" * 1500 + "\\n")
    # Refused before its parse.
    UNCLOSED = write("open.py", "x = " + "[\\n" * 30000)

    def failing():
        for path in (DEEP, UNCLOSED):
            try:
                cartograph2.analyze_file(path, ROOT)
            except RecursionError:
                continue
            raise AssertionError(path + " was analysed")

    def host_parses():
        # Parses outside any analysis, on the thread's own parsers.
        for name, text in SOURCES.items():
            lang = LANG[os.path.splitext(name)[1]]
            assert hooks.files_bare_parse(lang, text.encode()) > 0
            assert hooks.parse_sexp(lang, text.encode()).startswith("(")
        assert editor.syntax_check(PATHS["app.py"], None) == "ok"

    def check_round(ref):
        for name, path in PATHS.items():
            failing()
            host_parses()
            assert cartograph2.analyze_file(path, ROOT) == ref[name], name
''')

CASES = {
    # The first analyses load every grammar; later ones, interleaved with
    # failing analyses and host parses on the same thread, give the same
    # records.
    "one thread": """
        ref = {name: cartograph2.analyze_file(path, ROOT) for name, path in PATHS.items()}
        rules = [n["name"] for n in ref["page.py"]["structure"] if n["type"] == "CssRule"]
        assert rules == [".btn", ".btn::after", "body", "#main"], rules
        for _ in range(5):
            check_round(ref)
    """,
    # Every thread has heaps of its own: many at once, each also parsing for
    # the host, then more files on the first thread.
    "many threads": """
        failing()
        ref = {name: cartograph2.analyze_file(path, ROOT) for name, path in PATHS.items()}
        errors = []
        def work():
            try:
                for _ in range(8):
                    check_round(ref)
            except BaseException as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=work) for _ in range(6)]
        for t in threads: t.start()
        for t in threads: t.join()
        assert not errors, errors
        check_round(ref)
    """,
    # A grammar that cannot load fails its file only; the thread goes on.
    "grammar missing": """
        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name.startswith("tree_sitter_ruby"):
                    raise ImportError("refused for the test")
        sys.meta_path.insert(0, Refuse())
        ruby = write("a.rb", "class A\\n  def f; end\\nend\\n")
        ref = {name: cartograph2.analyze_file(path, ROOT) for name, path in PATHS.items()}
        for _ in range(3):
            try:
                cartograph2.analyze_file(ruby, ROOT)
                raise AssertionError("analysed without a grammar")
            except ValueError as e:
                assert "no grammar" in str(e), e
            check_round(ref)
    """,
}


@pytest.mark.parametrize("body", CASES.values(), ids=CASES.keys())
def test_tree_heaps(body):
    code = PRELUDE.replace("@SOURCES@", repr(SOURCES)) + textwrap.dedent(body) + "print('ok')\n"
    native = [p for p in sys.path if p.endswith("_sorvo_native")][0]
    r = subprocess.run([sys.executable, "-c", code, native], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"
