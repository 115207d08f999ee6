"""Tables of the code map's syntax extractors: call sites, assignments, flow
lines, name mentions and the imports the language pack misses. Node types and
field names are those of the pinned tree-sitter grammars. COMMENT_NODE_TYPES
and RECEIVER_METHOD_NODES, which these extractors read too, live in
compiler.py."""

_ALL = ("python", "javascript", "typescript", "tsx", "java", "csharp", "c", "cpp", "go", "ruby", "rust")
_JS = ("javascript", "typescript", "tsx")

# ---- Call sites ---------------------------------------------------------------

CALL_NODE_TYPES = {
    "python": "call",
    "javascript": "call_expression",
    "typescript": "call_expression",
    "tsx": "call_expression",
    "java": "method_invocation",
    "csharp": "invocation_expression",
    "c": "call_expression",
    "cpp": "call_expression",
    "go": "call_expression",
    "ruby": "call",
    "rust": "call_expression",
}

CONSTRUCTOR_CALL_NODE_TYPES = {
    "javascript": frozenset({"new_expression"}),
    "typescript": frozenset({"new_expression"}),
    "tsx": frozenset({"new_expression"}),
    "java": frozenset({"object_creation_expression"}),
    "csharp": frozenset({"object_creation_expression"}),
    "cpp": frozenset({"new_expression"}),
}

# Argument lists: never part of a callee's name.
ARGUMENT_CONTAINER_TYPES = frozenset({"argument_list", "arguments"})

# Bodies attached to a call (Ruby blocks, Java anonymous classes, C# initializers).
CALL_BODY_CONTAINER_TYPES = frozenset({"block", "do_block", "class_body", "initializer_expression"})

# Computed receivers and suffixes: a callee walk skips them. Before the first
# name they mark the receiver as dropped (`f().g()`, `"".join(x)`).
CALLEE_OPAQUE_TYPES = frozenset({
    # calls and constructions
    "call", "call_expression", "method_invocation", "invocation_expression", "new_expression",
    "object_creation_expression", "macro_invocation",
    # bracketed and composite values
    "parenthesized_expression", "list", "dictionary", "set", "tuple", "list_comprehension",
    "dictionary_comprehension", "set_comprehension", "generator_expression", "array", "object", "hash",
    "composite_literal", "array_creation_expression", "array_expression", "tuple_expression",
    "struct_expression", "compound_literal_expression", "initializer_list",
    # literals
    "string", "concatenated_string", "template_string", "string_literal", "raw_string_literal",
    "interpreted_string_literal", "verbatim_string_literal", "interpolated_string_expression",
    "integer", "float", "number", "number_literal", "int_literal", "float_literal", "integer_literal",
    "regex", "symbol_array", "string_array",
    # functions
    "lambda", "arrow_function", "function_expression", "lambda_expression", "closure_expression",
    "func_literal",
    # type arguments after the name (`f<int>()`, `obj.<T>m()`)
    "template_argument_list", "type_arguments", "type_argument_list",
    # awaited and cast values
    "await", "await_expression", "cast_expression", "as_expression", "type_assertion_expression",
    "binary_expression", "binary_operator", "conditional_expression", "ternary_expression",
})

# ---- Flow statements ----------------------------------------------------------

# Kept whole: returns, yields, raises, throws and the jumps.
FLOW_FULL_NODE_TYPES = frozenset({
    "return_statement", "return_expression", "return", "co_return_statement",
    "yield", "yield_expression", "yield_statement", "co_yield_statement",
    "raise_statement", "throw_statement", "throw_expression",
    "break_statement", "break_expression", "break", "continue_statement", "continue_expression", "next",
    "goto_statement", "fallthrough_statement", "redo", "retry",
    "assert_statement",
})

# Their first line: block statements and their clauses.
FLOW_HEADER_NODE_TYPES = frozenset({
    # conditionals
    "if_statement", "elif_clause", "else_clause", "if_expression", "if", "elsif", "else", "unless",
    # loops
    "for_statement", "for_in_statement", "enhanced_for_statement", "foreach_statement", "for_range_loop",
    "for_expression", "for", "while_statement", "while_expression", "while", "until", "do_statement",
    "loop_expression",
    # exceptions and resources
    "try_statement", "try_with_resources_statement", "except_clause", "except_group_clause", "catch_clause",
    "finally_clause", "begin", "rescue", "ensure", "with_statement", "using_statement", "lock_statement",
    "synchronized_statement",
    # selection
    "switch_statement", "switch_expression", "case_statement", "switch_case", "switch_default",
    "switch_section", "switch_block_statement_group", "switch_rule", "match_statement", "case_clause",
    "match_expression", "match_arm", "expression_switch_statement", "type_switch_statement", "select_statement",
    "expression_case", "type_case", "default_case", "communication_case", "case", "when", "case_match",
    "in_clause",
})

# ---- Assignments --------------------------------------------------------------

ASSIGNMENT_NODE_TYPES = frozenset({
    "assignment", "augmented_assignment", "named_expression",                   # python, ruby
    "assignment_expression", "augmented_assignment_expression", "variable_declarator",
    "public_field_definition", "field_definition",                              # javascript, typescript
    "init_declarator",                                                          # c, cpp
    "assignment_statement", "short_var_declaration", "var_spec", "const_spec",  # go
    "operator_assignment",                                                      # ruby
    "let_declaration", "compound_assignment_expr",                              # rust
})

AUGMENTED_ASSIGN_NODE_TYPES = frozenset({
    "augmented_assignment", "augmented_assignment_expression", "operator_assignment", "compound_assignment_expr",
})

# Function values become declarations of their own, not bindings.
_FUNCTIONISH_RHS = frozenset({"arrow_function", "function_expression", "generator_function", "func_literal", "lambda"})

_ASSIGN_TARGET_FIELDS = ("left", "name", "declarator", "pattern")
_ASSIGN_VALUE_FIELDS = ("right", "value")

# Targets whose children are targets in turn (tuple and destructuring forms).
_UNPACK_TARGET_TYPES = frozenset({
    "pattern_list", "tuple_pattern", "list_pattern", "list_splat_pattern",   # python, rust
    "expression_list",                                                        # go, python
    "array_pattern", "object_pattern", "rest_pattern",                        # javascript
    "left_assignment_list", "rest_assignment", "destructured_left_assignment",  # ruby
    "mut_pattern", "ref_pattern",                                             # rust
})

# Leaves that bind their own text besides the fixed identifier kinds.
_UNPACK_LEAF_TYPES = frozenset({"shorthand_property_identifier_pattern", "shorthand_field_identifier"})

# Target wrappers whose binding sits in one field.
_UNPACK_VALUE_FIELD = {
    "pair_pattern": "value",
    "object_assignment_pattern": "left",
    "assignment_pattern": "left",
}

# Value wrappers peeled when they hold exactly one named child.
_RHS_UNWRAP_TYPES = frozenset({
    "parenthesized_expression", "expression_list", "parenthesized_statements", "right_assignment_list",
})

# Value wrappers whose first named child is the value.
_RHS_FIRST_CHILD_TYPES = frozenset({
    "await", "await_expression", "non_null_expression", "as_expression", "satisfies_expression",
    "try_expression", "reference_expression",
})

_RHS_KIND = {}
for _kind, _types in {
    "call": (
        "call", "call_expression", "method_invocation", "invocation_expression", "new_expression",
        "object_creation_expression", "implicit_object_creation_expression", "macro_invocation",
        "struct_expression", "composite_literal",
    ),
    "literal": (
        "string", "concatenated_string", "integer", "float", "true", "false", "none",
        "list", "dictionary", "set", "tuple", "list_comprehension", "dictionary_comprehension", "set_comprehension",
        "number", "template_string", "null", "undefined", "array", "object", "regex",
        "string_literal", "raw_string_literal", "character_literal", "decimal_integer_literal",
        "hex_integer_literal", "decimal_floating_point_literal", "null_literal", "integer_literal",
        "real_literal", "boolean_literal", "verbatim_string_literal", "interpolated_string_expression",
        "number_literal", "char_literal", "initializer_list",
        "int_literal", "float_literal", "interpreted_string_literal", "rune_literal", "nil", "iota",
        "simple_symbol", "hash", "array_expression", "tuple_expression",
    ),
    "name": ("identifier", "constant", "instance_variable", "class_variable", "global_variable"),
    "attribute": (
        "attribute", "member_expression", "field_access", "member_access_expression", "selector_expression",
        "field_expression", "scope_resolution", "scoped_identifier",
    ),
    "subscript": ("subscript", "subscript_expression", "index_expression", "element_access_expression",
                  "array_access", "element_reference"),
    "lambda": ("lambda_expression", "closure_expression", "anonymous_method_expression"),
}.items():
    for _t in _types:
        _RHS_KIND[_t] = _kind
del _kind, _types, _t

# Writes to the current instance: member node, its object and field fields.
SELF_MEMBER_CONFIG = {
    "python": {"member": "attribute", "object_field": "object", "self_names": frozenset({"self"}),
               "field_field": "attribute"},
    **{lang: {"member": "member_expression", "object_field": "object", "self_names": frozenset({"this"}),
              "field_field": "property"} for lang in _JS},
    "java": {"member": "field_access", "object_field": "object", "self_names": frozenset({"this"}),
             "field_field": "field"},
    "csharp": {"member": "member_access_expression", "object_field": "expression", "self_names": frozenset({"this"}),
               "field_field": "name"},
    "cpp": {"member": "field_expression", "object_field": "argument", "self_names": frozenset({"this"}),
            "field_field": "field"},
    "rust": {"member": "field_expression", "object_field": "value", "self_names": frozenset({"self"}),
             "field_field": "field"},
}

# ---- Name mentions --------------------------------------------------------------

# Namespace and module declarations: their names are never mentions.
_NAMESPACE_DECL_TYPES = frozenset({
    "namespace_definition", "namespace_declaration", "file_scoped_namespace_declaration", "internal_module",
    "module", "mod_item", "package_declaration", "package_clause",
})


def _row(**keys):
    row = {
        "skip_subtree": frozenset(), "fn_type_nodes": frozenset(), "param_fields": (), "bind_stmt": {},
        "bind_leaf_extra": frozenset(), "catch": {}, "declarator": "", "declarator_target_field": "",
        "for": frozenset(), "for_target_field": "", "shorthand_read": "", "store_patterns": frozenset(),
    }
    row.update(keys)
    return row


_JS_MENTIONS = _row(
    imports=frozenset({"import_statement"}),
    skip_subtree=frozenset({"jsx_closing_element"}),
    fn=frozenset({"function_declaration", "function_expression", "arrow_function", "method_definition",
                  "generator_function_declaration", "generator_function"}),
    klass=frozenset({"class_declaration", "class"}),
    member="member_expression",
    member_object_field="object",
    member_strip_re=r"[?!](?=\.)",
    call="call_expression",
    call_callee_field="function",
    receiver_skip=frozenset({"this", "super"}),
    read_leaf=frozenset({"identifier"}),
    param_containers=frozenset({"formal_parameters"}),
    param_fields=("parameter",),
    bind_leaf_extra=frozenset({"shorthand_property_identifier_pattern"}),
    catch={"catch_clause": "parameter"},
    assign=frozenset({"assignment_expression", "augmented_assignment_expression"}),
    assign_target_field="left",
    declarator="variable_declarator",
    declarator_target_field="name",
    **{"for": frozenset({"for_in_statement"})},
    for_target_field="left",
    shorthand_read="shorthand_property_identifier",
    store_patterns=frozenset({"object_pattern", "array_pattern"}),
    store_reset=frozenset({"statement_block", "arguments"}),
)

# TypeScript also mentions the types named in annotations.
_TS_MENTIONS = dict(
    _JS_MENTIONS,
    fn=_JS_MENTIONS["fn"] | {"function_signature", "method_signature"},
    fn_type_nodes=frozenset({"type_annotation"}),
    klass=_JS_MENTIONS["klass"] | {"abstract_class_declaration", "interface_declaration"},
    read_leaf=frozenset({"identifier", "type_identifier"}),
    skip_subtree=frozenset(),  # no markup in .ts files
)

_C_MENTIONS = _row(
    imports=frozenset({"preproc_include"}),
    fn=frozenset({"function_definition"}),
    klass=frozenset({"struct_specifier", "union_specifier"}),
    member="field_expression",
    member_object_field="argument",
    call="call_expression",
    call_callee_field="function",
    receiver_skip=frozenset(),
    read_leaf=frozenset({"identifier"}),
    param_containers=frozenset({"parameter_list"}),
    param_fields=("declarator",),
    bind_stmt={"enumerator": "name"},
    assign=frozenset({"assignment_expression"}),
    assign_target_field="left",
    declarator="init_declarator",
    declarator_target_field="declarator",
    store_reset=frozenset({"compound_statement", "argument_list"}),
)

MENTION_CONFIG = {
    "javascript": _JS_MENTIONS,
    "typescript": _TS_MENTIONS,
    "tsx": dict(_TS_MENTIONS, skip_subtree=_JS_MENTIONS["skip_subtree"]),
    "java": _row(
        imports=frozenset({"import_declaration", "package_declaration"}),
        fn=frozenset({"method_declaration", "constructor_declaration", "compact_constructor_declaration",
                      "lambda_expression"}),
        klass=frozenset({"class_declaration", "interface_declaration", "enum_declaration", "record_declaration",
                         "annotation_type_declaration"}),
        member="field_access",
        member_object_field="object",
        call="method_invocation",
        call_callee_field="name",
        receiver_skip=frozenset({"this", "super"}),
        read_leaf=frozenset({"identifier"}),
        param_containers=frozenset({"formal_parameters", "inferred_parameters"}),
        param_fields=("parameters",),
        catch={"catch_formal_parameter": "name"},
        assign=frozenset({"assignment_expression"}),
        assign_target_field="left",
        declarator="variable_declarator",
        declarator_target_field="name",
        **{"for": frozenset({"enhanced_for_statement"})},
        for_target_field="name",
        store_reset=frozenset({"block", "argument_list"}),
    ),
    "csharp": _row(
        imports=frozenset({"using_directive"}),
        skip_subtree=frozenset({"attribute_list"}),
        fn=frozenset({"method_declaration", "constructor_declaration", "local_function_statement",
                      "lambda_expression", "anonymous_method_expression", "operator_declaration"}),
        klass=frozenset({"class_declaration", "struct_declaration", "interface_declaration", "record_declaration",
                         "enum_declaration"}),
        member="member_access_expression",
        member_object_field="expression",
        call="invocation_expression",
        call_callee_field="function",
        receiver_skip=frozenset({"this", "base"}),
        read_leaf=frozenset({"identifier"}),
        param_containers=frozenset({"parameter_list"}),
        param_fields=("parameters",),
        bind_leaf_extra=frozenset({"implicit_parameter"}),
        catch={"catch_declaration": "name"},
        assign=frozenset({"assignment_expression"}),
        assign_target_field="left",
        declarator="variable_declarator",
        declarator_target_field="name",
        **{"for": frozenset({"foreach_statement"})},
        for_target_field="left",
        store_reset=frozenset({"block", "argument_list"}),
    ),
    "c": _C_MENTIONS,
    "cpp": dict(
        _C_MENTIONS,
        imports=frozenset({"preproc_include", "using_declaration"}),
        fn=frozenset({"function_definition", "lambda_expression"}),
        klass=frozenset({"struct_specifier", "union_specifier", "class_specifier"}),
        receiver_skip=frozenset({"this"}),
        catch={"catch_clause": "parameters"},
        **{"for": frozenset({"for_range_loop"})},
        for_target_field="declarator",
    ),
    "go": _row(
        imports=frozenset({"import_declaration", "package_clause"}),
        fn=frozenset({"function_declaration", "method_declaration", "func_literal"}),
        klass=frozenset({"type_spec", "type_alias"}),
        member="selector_expression",
        member_object_field="operand",
        call="call_expression",
        call_callee_field="function",
        receiver_skip=frozenset(),
        read_leaf=frozenset({"identifier"}),
        param_containers=frozenset({"parameter_list"}),
        bind_stmt={"const_spec": "name"},
        assign=frozenset({"assignment_statement", "short_var_declaration"}),
        assign_target_field="left",
        declarator="var_spec",
        declarator_target_field="name",
        **{"for": frozenset({"range_clause"})},
        for_target_field="left",
        store_reset=frozenset({"block", "argument_list"}),
    ),
    "ruby": _row(
        imports=frozenset(),
        fn=frozenset({"method", "singleton_method", "lambda", "block", "do_block"}),
        klass=frozenset({"class", "module", "singleton_class"}),
        member="scope_resolution",
        member_object_field="scope",
        call="call",
        call_callee_field="method",
        receiver_skip=frozenset({"self"}),
        read_leaf=frozenset({"identifier", "constant"}),
        param_containers=frozenset({"method_parameters", "block_parameters", "lambda_parameters"}),
        catch={"rescue": "variable"},
        assign=frozenset({"assignment", "operator_assignment"}),
        assign_target_field="left",
        **{"for": frozenset({"for"})},
        for_target_field="pattern",
        store_patterns=frozenset({"left_assignment_list", "destructured_left_assignment"}),
        store_reset=frozenset({"body_statement", "argument_list"}),
    ),
    "rust": _row(
        imports=frozenset({"use_declaration", "extern_crate_declaration"}),
        skip_subtree=frozenset({"attribute_item", "inner_attribute_item", "macro_definition"}),
        fn=frozenset({"function_item", "function_signature_item", "closure_expression"}),
        klass=frozenset({"struct_item", "enum_item", "union_item", "trait_item", "impl_item"}),
        member="field_expression",
        member_object_field="value",
        call="call_expression",
        call_callee_field="function",
        receiver_skip=frozenset({"self"}),
        read_leaf=frozenset({"identifier"}),
        param_containers=frozenset({"parameters", "closure_parameters"}),
        bind_stmt={"match_arm": "pattern", "let_condition": "pattern"},
        bind_leaf_extra=frozenset({"shorthand_field_identifier"}),
        assign=frozenset({"assignment_expression", "compound_assignment_expr"}),
        assign_target_field="left",
        declarator="let_declaration",
        declarator_target_field="pattern",
        **{"for": frozenset({"for_expression"})},
        for_target_field="pattern",
        store_patterns=frozenset({"tuple_pattern", "struct_pattern", "tuple_struct_pattern", "slice_pattern"}),
        store_reset=frozenset({"block", "arguments"}),
    ),
}

# ---- Imports the language pack misses -----------------------------------------

_REQUIRE_LANGS = frozenset(_JS)

_CALL_IMPORT_CONFIG = {
    "ruby": {"call": "call", "callee_field": "method", "names": frozenset({"require", "require_relative"})},
}

_STATEMENT_IMPORT_NODES = {
    "csharp": "using_directive",
    "rust": "mod_item",
    "c": "preproc_include",
    "cpp": "preproc_include",
}
