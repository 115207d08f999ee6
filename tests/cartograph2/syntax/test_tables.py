"""The extractors' language tables name only node types and fields that the
pinned grammars have."""
import pytest

import dialects
import _sorvo_testhooks as hooks

LANGS = sorted(hooks.grammar_keys())
NAMED = {lang: set(hooks.grammar_node_types(lang)) for lang in LANGS}
ANON = {lang: set(hooks.syntax_anonymous_types(lang)) for lang in LANGS}
FIELDS = {lang: set(hooks.grammar_fields(lang)) for lang in LANGS}
ANY_NAMED = set().union(*NAMED.values())
ANY_TYPE = ANY_NAMED | set().union(*ANON.values())
ANY_FIELD = set().union(*FIELDS.values())

# Language-free sets: each entry must exist in at least one grammar.
TYPE_SETS = [
    "ARGUMENT_CONTAINER_TYPES", "CALL_BODY_CONTAINER_TYPES", "CALLEE_OPAQUE_TYPES", "COMMENT_NODE_TYPES",
    "ASSIGNMENT_NODE_TYPES", "AUGMENTED_ASSIGN_NODE_TYPES", "_FUNCTIONISH_RHS", "_UNPACK_TARGET_TYPES",
    "_UNPACK_LEAF_TYPES", "_RHS_UNWRAP_TYPES", "_RHS_FIRST_CHILD_TYPES", "_NAMESPACE_DECL_TYPES",
]
NAMED_ONLY_SETS = ["FLOW_FULL_NODE_TYPES", "FLOW_HEADER_NODE_TYPES"]  # matched on named nodes only

MENTION_SETS = ["imports", "skip_subtree", "fn", "fn_type_nodes", "klass", "receiver_skip", "read_leaf",
                "param_containers", "bind_leaf_extra", "assign", "for", "store_patterns", "store_reset"]
MENTION_TYPES = ["member", "call", "declarator", "shorthand_read"]
MENTION_FIELDS = ["klass_body_field", "member_object_field", "call_callee_field", "assign_target_field",
                  "declarator_target_field", "for_target_field"]
MENTION_REQUIRED = ["imports", "fn", "klass", "member", "call", "call_callee_field", "receiver_skip", "read_leaf",
                    "param_containers", "assign", "assign_target_field", "declarator", "for", "for_target_field",
                    "shorthand_read", "store_patterns", "store_reset"]


@pytest.mark.parametrize("table", TYPE_SETS + NAMED_ONLY_SETS)
def test_language_free_sets_name_real_node_types(table):
    pool = ANY_NAMED if table in NAMED_ONLY_SETS else ANY_TYPE
    assert sorted(set(getattr(dialects, table)) - pool) == []


def test_language_free_maps_and_field_sequences():
    assert sorted(set(dialects._RHS_KIND) - ANY_TYPE) == []
    assert sorted(set(dialects._UNPACK_VALUE_FIELD) - ANY_TYPE) == []
    assert sorted(set(dialects._UNPACK_VALUE_FIELD.values()) - ANY_FIELD) == []
    fields = list(dialects._ASSIGN_TARGET_FIELDS) + list(dialects._ASSIGN_VALUE_FIELDS)
    assert sorted(set(fields) - ANY_FIELD) == []


def _missing(lang, types=(), fields=()):
    types = {t for t in types if t}
    fields = {f for f in fields if f}
    return sorted(types - NAMED[lang] - ANON[lang]) + sorted(fields - FIELDS[lang])


def test_per_language_rows_name_their_own_grammar():
    faults = {}
    for lang, t in dialects.CALL_NODE_TYPES.items():
        faults[("CALL_NODE_TYPES", lang)] = _missing(lang, [t])
    for lang, ts in dialects.CONSTRUCTOR_CALL_NODE_TYPES.items():
        faults[("CONSTRUCTOR_CALL_NODE_TYPES", lang)] = _missing(lang, ts)
    for lang, row in dialects.SELF_MEMBER_CONFIG.items():
        assert set(row) == {"member", "object_field", "self_names", "field_field"}
        faults[("SELF_MEMBER_CONFIG", lang)] = _missing(lang, [row["member"]], [row["object_field"], row["field_field"]])
    for lang, (method, field) in dialects.RECEIVER_METHOD_NODES.items():
        faults[("RECEIVER_METHOD_NODES", lang)] = _missing(lang, [method], [field])
    for lang, row in dialects._CALL_IMPORT_CONFIG.items():
        assert set(row) == {"call", "callee_field", "names"}
        faults[("_CALL_IMPORT_CONFIG", lang)] = _missing(lang, [row["call"]], [row["callee_field"]])
    for lang, t in dialects._STATEMENT_IMPORT_NODES.items():
        faults[("_STATEMENT_IMPORT_NODES", lang)] = _missing(lang, [t])
    assert set(dialects._REQUIRE_LANGS) <= set(LANGS)
    assert {k: v for k, v in faults.items() if v} == {}


@pytest.mark.parametrize("lang", sorted(dialects.MENTION_CONFIG))
def test_mention_rows_are_complete_and_real(lang):
    row = dialects.MENTION_CONFIG[lang]
    assert [k for k in MENTION_REQUIRED if k not in row] == []
    if row["declarator"]:
        assert "declarator_target_field" in row
    types = [t for k in MENTION_SETS for t in row.get(k, ())] + [row.get(k) for k in MENTION_TYPES]
    types += list(row.get("bind_stmt", {})) + list(row.get("catch", {}))
    fields = [row.get(k) for k in MENTION_FIELDS] + list(row.get("param_fields", ()))
    fields += list(row.get("bind_stmt", {}).values()) + list(row.get("catch", {}).values())
    assert _missing(lang, types, fields) == []


def test_every_grammar_with_code_has_rows():
    code = [l for l in LANGS if l not in ("html", "css")]
    assert sorted(dialects.CALL_NODE_TYPES) == code
    assert sorted(set(dialects.MENTION_CONFIG) | {"python"}) == code


def test_underscore_tables_are_published_on_the_package():
    for name in ["_ASSIGN_TARGET_FIELDS", "_RHS_KIND", "_FUNCTIONISH_RHS", "_CALL_IMPORT_CONFIG",
                 "_STATEMENT_IMPORT_NODES", "_REQUIRE_LANGS", "_NAMESPACE_DECL_TYPES", "_UNPACK_VALUE_FIELD"]:
        assert hasattr(dialects, name), name


@pytest.mark.parametrize("lang", LANGS)
def test_field_ids_by_name_agree_with_tree_sitter(lang):
    # Every field of the grammar, a prefix and an extension of one, and names
    # no grammar has.
    some = sorted(FIELDS[lang])[:1]
    extra = ["", "nope", "name_", "nam"] + [f[:-1] for f in some] + [f + "s" for f in some]
    assert hooks.grammar_field_id_mismatches(lang, extra) == []
