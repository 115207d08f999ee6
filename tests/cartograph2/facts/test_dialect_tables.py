"""The compiler's dialects tables name only node types and fields the pinned grammars have."""
import functools

import pytest

import _sorvo_testhooks as hooks
import dialects

CODE_LANGS = ["python", "javascript", "typescript", "tsx", "java", "csharp", "c", "cpp", "go", "ruby", "rust"]
JS_LANGS = ["javascript", "typescript", "tsx"]


@functools.cache
def node_types(lang):
    return frozenset(hooks.grammar_node_types(lang))


@functools.cache
def fields(lang):
    return frozenset(hooks.grammar_fields(lang))


def names_used():
    """(kind, name, languages it must exist in one of, table) for every entry."""
    d = dialects
    out = []
    for lang, row in d.PARAM_DEFAULT_NODES.items():
        for node, fld in row.items():
            out.append(("type", node, [lang], "PARAM_DEFAULT_NODES"))
            if fld is not None:
                out.append(("field", fld, [lang], "PARAM_DEFAULT_NODES"))
    for table in ("SYNTH_TYPE_NODES", "MACRO_NODES"):
        for lang, row in getattr(d, table).items():
            out += [("type", node, [lang], table) for node in row]
    for table in ("RECORD_TYPE_NODES", "TYPE_ALIAS_NODES", "SYNTH_CTOR_NODES"):
        for lang, node in getattr(d, table).items():
            out.append(("type", node, [lang], table))
    for lang, row in d.SYNTH_FN_NODES.items():
        out += [("type", node, [lang], "SYNTH_FN_NODES") for node in row]
    for lang, (node, fld) in d.RECEIVER_METHOD_NODES.items():
        out += [("type", node, [lang], "RECEIVER_METHOD_NODES"), ("field", fld, [lang], "RECEIVER_METHOD_NODES")]
    for table in ("COMMENT_NODE_TYPES", "BASE_CLAUSE_CHILD_TYPES", "BASE_LIST_SPLIT_CHILD_TYPES", "FIELD_NODE_EXACT"):
        out += [("type", node, CODE_LANGS, table) for node in getattr(d, table)]
    out += [("field", f, CODE_LANGS, "BASE_NAMED_CHILDREN_FIELDS") for f in d.BASE_NAMED_CHILDREN_FIELDS]
    out += [("field", f, CODE_LANGS, "BASE_TEXT_FIELDS") for f, _ in d.BASE_TEXT_FIELDS]
    for body, call, callee, args, _ in d.BASE_MIXIN_SHAPES:
        out += [("field", body, CODE_LANGS, "BASE_MIXIN_SHAPES"), ("type", call, CODE_LANGS, "BASE_MIXIN_SHAPES"),
                ("field", callee, CODE_LANGS, "BASE_MIXIN_SHAPES"), ("field", args, CODE_LANGS, "BASE_MIXIN_SHAPES")]
    for member, name_f, type_f in d.GO_EMBED_SHAPES:
        out.append(("type", member, ["go"], "GO_EMBED_SHAPES"))
        out += [("field", f, ["go"], "GO_EMBED_SHAPES") for f in (name_f, type_f) if f]
    out += [("type", node, ["go"], "GO_TYPE_KINDS") for node in d.GO_TYPE_KINDS]
    out += [("type", node, ["cpp"], "CPP_TYPE_KINDS") for node in d.CPP_TYPE_KINDS]
    out += [("type", node, ["cpp"], "CPP_TRANSPARENT_WRAPPERS") for node in d.CPP_TRANSPARENT_WRAPPERS]
    for table in ("_JS_CLASS_TYPES", "_JS_FN_TYPES", "_JS_PATTERN_TYPES"):
        out += [("type", node, JS_LANGS, table) for node in getattr(d, table)]
    return out


@pytest.mark.parametrize("kind, name, langs, table", names_used(), ids=lambda v: v if isinstance(v, str) else None)
def test_table_entry_exists_in_grammar(kind, name, langs, table):
    have = node_types if kind == "type" else fields
    assert any(name in have(lang) for lang in langs), f"{table}: {kind} {name!r} in none of {langs}"


def test_every_field_substring_matches_a_node_type():
    all_types = set().union(*(node_types(lang) for lang in CODE_LANGS))
    for part in dialects.FIELD_NODE_SUBSTRINGS:
        assert any(part in t for t in all_types), part


def test_language_keys_are_known():
    keys = set(hooks.grammar_keys())
    for table in ("PARAM_DEFAULT_NODES", "SYNTH_TYPE_NODES", "MACRO_NODES", "RECORD_TYPE_NODES", "TYPE_ALIAS_NODES",
                  "SYNTH_FN_NODES", "RECEIVER_METHOD_NODES", "SYNTH_CTOR_NODES"):
        assert set(getattr(dialects, table)) <= keys, table


def test_shapes():
    assert "enum_specifier" in dialects.CPP_TYPE_KINDS
    assert all(len(row) == 5 and not isinstance(row[4], str) for row in dialects.BASE_MIXIN_SHAPES)
    assert all(len(row) == 3 for row in dialects.GO_EMBED_SHAPES)
    assert all(len(row) == 2 for row in dialects.BASE_TEXT_FIELDS)
    assert all(len(row) == 2 for row in dialects.RECEIVER_METHOD_NODES.values())
