"""The compiler module's start-up: bound names, module constants and patterns."""
import os
import re
import subprocess
import sys

import pytest

import cartograph2
import dialects
import pagehook
import tallthread

DIALECT_NAMES = """
ARGUMENT_CONTAINER_TYPES ASSIGNMENT_NODE_TYPES AUGMENTED_ASSIGN_NODE_TYPES BASE_CLAUSE_CHILD_TYPES
CALL_BODY_CONTAINER_TYPES BASE_CLAUSE_KEYWORDS BASE_LIST_SPLIT_CHILD_TYPES BASE_LIST_SPLIT_TOKENS
CALLEE_OPAQUE_TYPES BASE_MIXIN_SHAPES BASE_NAMED_CHILDREN_FIELDS BASE_TEXT_FIELDS CALL_NODE_TYPES
COMMENT_NODE_TYPES CONSTRUCTOR_CALL_NODE_TYPES CPP_TRANSPARENT_WRAPPERS CPP_TYPE_KINDS DEFAULT_SKIP_DIRS
EXTENSION_TO_LANGUAGE FIELD_NODE_EXACT FIELD_NODE_SUBSTRINGS FLOW_FULL_NODE_TYPES FLOW_HEADER_NODE_TYPES
GO_EMBED_SHAPES GO_TYPE_KINDS IMPLICIT_THIS_LANGS IMPORT_CONFIG MACRO_NODES PARAM_DEFAULT_NODES
RECEIVER_METHOD_NODES RECORD_TYPE_NODES SHARED_NAMESPACE_LANGS TYPE_ALIAS_NODES MENTION_CONFIG
SELF_MEMBER_CONFIG SYNTH_CTOR_NODES SYNTH_FN_NODES SYNTH_TYPE_NODES _ASSIGN_TARGET_FIELDS
_ASSIGN_VALUE_FIELDS _CALL_IMPORT_CONFIG _CPP_ONLY_RE _FUNCTIONISH_RHS _JS_CLASS_TYPES _JS_FN_TYPES
_JS_PATTERN_TYPES _REQUIRE_LANGS _RHS_KIND _RHS_FIRST_CHILD_TYPES _RHS_UNWRAP_TYPES _NAMESPACE_DECL_TYPES
_STATEMENT_IMPORT_NODES _UNPACK_TARGET_TYPES _UNPACK_LEAF_TYPES _UNPACK_VALUE_FIELD
""".split()

CONSTANTS = {
    "FUNCTION_KINDS": ("Function", "Method"),
    "BODY_MAX_PER_SCOPE": 40,
    "MAX_ANALYZED_LINE": 10000,
    "DOC_MAX_CHARS": 300,
    "DECORATOR_MAX_CHARS": 120,
    "ARG_MAX_CHARS": 60,
    "ARGS_MAX_CHARS": 120,
    "FIELD_MAX_CHARS": 120,
    "FIELDS_MAX_COUNT": 60,
    "_RUBY_ACCESSOR_CALLS": {"attr_accessor": ("r", "w"), "attr_reader": ("r",), "attr_writer": ("w",)},
    "UID_OVERLOAD_LANGS": {"java", "cpp", "csharp"},
    "_IMPORT_EXT_CANDIDATES": [".py", ".js", ".jsx", ".mjs", ".ts", ".tsx", ".go", ".java", ".cs", ".c", ".h",
                               ".cpp", ".cc", ".hpp", ".rb"],
    "CALLS_MAX_PER_SCOPE": 40,
    "THIRD_PARTY_IMPORTS_MAX": 60,
    "THIRD_PARTY_LIBS_MAX": 40,
    "UNRESOLVED_IMPORTS_MAX": 60,
    "OTHER_FILES_MAX": 300,
    "_COHORT_LANGS": {"rust", "c", "cpp", "ruby"},
    "SKIPPED_DIRS_MAX": 50,
}

PATTERNS = {
    "_STYLE_BLOCK_RE": ("<style[^>]*>(.*?)</style>", re.DOTALL),
    "_JS_MARKERS_RE": (r"=>|\$\{|===|!==|&&|\bdocument\.|\bconsole\.|getElementById|querySelector"
                       r"|addEventListener|\.classList|\bfunction\s*\(|\bconst\s+[\w$]+\s*=", 0),
    "_UID_TAG_RE": (r"#[A-Za-z_]+(?:\$[0-9a-f]+|\d*)", 0),
    "_RUST_LOCAL_USE": (r"\s*(?:pub(?:\([^)]*\))?\s+)?use\s+(?:crate|self|super)\b", 0),
    "_IDENT_TOKEN_RE": ("[A-Za-z_][A-Za-z0-9_]*", 0),
}


@pytest.mark.parametrize("name", sorted(CONSTANTS))
def test_constant_value_and_type(name):
    value = getattr(cartograph2, name)
    assert value == CONSTANTS[name]
    assert type(value) is type(CONSTANTS[name])
    if isinstance(value, dict):
        assert list(value) == list(CONSTANTS[name])
        assert all(type(v) is tuple for v in value.values())


@pytest.mark.parametrize("name", sorted(PATTERNS))
def test_pattern_constants(name):
    pattern = getattr(cartograph2, name)
    text, flags = PATTERNS[name]
    assert isinstance(pattern, re.Pattern)
    assert pattern.pattern == text
    assert pattern.flags == re.compile(text, flags).flags


def test_ctor_patterns_in_order():
    pats = cartograph2._CTOR_RHS_RES
    assert type(pats) is tuple and len(pats) == 5
    assert all(isinstance(p, re.Pattern) for p in pats)
    assert pats[0].pattern == r"^new\s+([A-Za-z_]\w*)\s*(?:<[^>]*>)?\s*\("


def ctor_type(text):
    for p in cartograph2._CTOR_RHS_RES:
        m = p.match(text)
        if m:
            return m.group(1)
    return None


@pytest.mark.parametrize(
    "value, type_name",
    [
        ("new Foo<Bar>(x)", "Foo"),
        ("Foo::create(x)", "Foo"),
        ("a::b::Foo::make(x)", "Foo"),
        ("Foo.new", "Foo"),
        ("foo.new", None),
        ("Dog()", "Dog"),
        ("Point{1, 2}", "Point"),
        ("std::make_shared<Foo>(x)", None),
    ],
)
def test_ctor_type_name_patterns(value, type_name):
    assert ctor_type(value) == type_name


@pytest.mark.parametrize(
    "text, local",
    [
        ("use crate::a;", True),
        ("pub use self::b;", True),
        ("pub(crate) use super::c;", True),
        ("   use crate::a;", True),
        ("use std::io;", False),
        ("use crate_x::y;", False),
    ],
)
def test_rust_local_use(text, local):
    assert bool(cartograph2._RUST_LOCAL_USE.match(text)) is local


def test_style_block_pattern():
    find = cartograph2._STYLE_BLOCK_RE.findall
    assert find('<style type="text/css">\n.a {\n  color: red;\n}\n</style>') == ["\n.a {\n  color: red;\n}\n"]
    assert find("<style>a</style> x </style><style>b</style>") == ["a", "b"]
    assert find("<STYLE>a</STYLE>") == []


def test_uid_tag_pattern():
    assert cartograph2._UID_TAG_RE.findall("A#Class.f#Method$1a2b.g#Function2") == ["#Class", "#Method$1a2b",
                                                                                   "#Function2"]


def test_missing_sentinel_is_unique():
    missing = cartograph2._MISSING
    assert type(missing) is object
    assert missing is not None and missing != object()
    assert {}.get("x", missing) is missing


def test_dialect_tables_are_bound_by_name():
    assert len(DIALECT_NAMES) == 55 == len(set(DIALECT_NAMES))
    for name in DIALECT_NAMES:
        assert getattr(cartograph2, name) is getattr(dialects, name), name


def test_neighbour_services_are_bound():
    assert cartograph2._css_shaped is pagehook._css_shaped
    assert cartograph2._string_content is pagehook._string_content
    assert cartograph2.on_big_stack is tallthread.on_big_stack
    assert cartograph2._css_shaped(".a { color: red; }") is True
    assert cartograph2._string_content('"ab"') == " ab "


def test_module_documentation():
    doc = cartograph2.__doc__
    for phrase in ("language model", "defs and flow", "third_party", "--out", "--pretty"):
        assert phrase in doc


def test_only_the_two_entry_points_are_wrapped():
    for name in dir(cartograph2):
        obj = getattr(cartograph2, name)
        if callable(obj) and not isinstance(obj, type):
            wrapped = hasattr(obj, "__wrapped__")
            assert wrapped is (name in ("classify_and_analyze", "analyze_directory")), name


@pytest.mark.parametrize("name", ["classify_and_analyze", "analyze_directory"])
def test_entry_point_runs_wrapped(name):
    if not hasattr(cartograph2, name):
        pytest.skip(f"{name} is not defined yet")
    entry = getattr(cartograph2, name)
    assert entry.__name__ == name
    assert type(entry) is type(tallthread.on_big_stack(len))
    assert not hasattr(entry.__wrapped__, "__wrapped__")  # wrapped exactly once


def test_import_runs_nothing_and_prints_nothing():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    code = ("import sys; sys.setrecursionlimit(1000); import cartograph2; "
            "print(sys.getrecursionlimit(), file=sys.stderr)")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert done.stderr.strip() == "20000"


def test_a_missing_dialects_table_fails_the_import(tmp_path):
    # A dialects module that lacks one table, found before the real one.
    names = [n for n in DIALECT_NAMES if n != "GO_TYPE_KINDS"]
    (tmp_path / "dialects.py").write_text("".join(f"{n} = None\n" for n in names))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path)] + sys.path))
    done = subprocess.run([sys.executable, "-c", "import cartograph2"], capture_output=True, text=True, env=env,
                          timeout=60)
    assert done.returncode != 0
    assert "ImportError: cannot import name 'GO_TYPE_KINDS' from 'dialects'" in done.stderr
