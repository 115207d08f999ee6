"""Tables of the code map's definition facts and declaration tree: parameter
defaults, comment types, base and field shapes, and the node types of the
declarations that the structure extraction misses."""

# ---- Keyed by language ------------------------------------------------------

# Parameter node type -> field holding its default (None: the value after "=").
PARAM_DEFAULT_NODES = {
    "python": {"default_parameter": "value", "typed_default_parameter": "value"},
    "javascript": {"assignment_pattern": "right"},
    "typescript": {"assignment_pattern": "right", "required_parameter": "value", "optional_parameter": "value"},
    "tsx": {"assignment_pattern": "right", "required_parameter": "value", "optional_parameter": "value"},
    "csharp": {"parameter": None},
    "cpp": {"optional_parameter_declaration": "default_value"},
    "ruby": {"optional_parameter": "value", "keyword_parameter": "value"},
}

_C_SPECIFIERS = {"struct_specifier": "Struct", "union_specifier": "Union", "enum_specifier": "Enum"}

# Type specifiers with a body that become type nodes of their own.
SYNTH_TYPE_NODES = {
    "c": dict(_C_SPECIFIERS),
    "cpp": {**_C_SPECIFIERS, "class_specifier": "Class"},
}

MACRO_NODES = {
    "c": {"preproc_def": "Macro", "preproc_function_def": "Macro"},
    "cpp": {"preproc_def": "Macro", "preproc_function_def": "Macro"},
    "rust": {"macro_definition": "Macro"},
}

RECORD_TYPE_NODES = {"java": "record_declaration", "csharp": "record_declaration"}

TYPE_ALIAS_NODES = {
    "c": "type_definition",
    "cpp": "type_definition",
    "typescript": "type_alias_declaration",
    "tsx": "type_alias_declaration",
    "rust": "type_item",
}

# Function expressions that get a node when they have or are given a name.
_JS_FUNCTION_EXPRESSIONS = frozenset({"arrow_function", "function_expression", "generator_function"})
SYNTH_FN_NODES = {
    "javascript": _JS_FUNCTION_EXPRESSIONS,
    "typescript": _JS_FUNCTION_EXPRESSIONS,
    "tsx": _JS_FUNCTION_EXPRESSIONS,
    "go": frozenset({"func_literal"}),
    "python": frozenset({"lambda"}),
}

# (method node type, receiver field)
RECEIVER_METHOD_NODES = {"go": ("method_declaration", "receiver")}

SYNTH_CTOR_NODES = {"java": "constructor_declaration", "csharp": "constructor_declaration"}

# ---- One value for all languages ---------------------------------------------

COMMENT_NODE_TYPES = frozenset({"comment", "line_comment", "block_comment"})

# Fields whose named children are the bases: Python superclass lists, Rust supertraits.
BASE_NAMED_CHILDREN_FIELDS = ("superclasses", "bounds")

# (field, leading keyword): Java and Ruby superclasses, Java interfaces. The
# trait of a Rust impl is left out: the tree builder files it itself.
BASE_TEXT_FIELDS = (("superclass", "extends"), ("interfaces", "implements"))

# Base clauses: TypeScript heritage and interface extends, Java interface
# extends, C# base lists (": A, B").
BASE_CLAUSE_CHILD_TYPES = frozenset({
    "extends_clause", "implements_clause", "extends_type_clause", "extends_interfaces", "base_list",
})
BASE_CLAUSE_KEYWORDS = ("extends", "implements")

# C++ base specifiers with their access and virtual modifiers.
BASE_LIST_SPLIT_CHILD_TYPES = frozenset({"base_class_clause"})
BASE_LIST_SPLIT_TOKENS = ("public", "protected", "private", "virtual")

# (body field, call type, callee field, arguments field, mixin callees): Ruby mixins.
BASE_MIXIN_SHAPES = (
    ("body", "call", "method", "arguments", frozenset({"include", "extend", "prepend"})),
)

# (member type, name field, type field): an unnamed struct field, a bare
# interface type element.
GO_EMBED_SHAPES = (("field_declaration", "name", "type"), ("type_elem", "", ""))

FIELD_NODE_EXACT = frozenset({
    "enumerator",               # C, C++ enum members
    "enum_constant",            # Java
    "enum_member_declaration",  # C#
    "enum_variant",             # Rust
    "enum_assignment", "property_identifier",  # TypeScript enum members
    "property_signature",       # TypeScript interface members
    "property_declaration",     # C#
    "constant_declaration",     # Java interface constants
})
# field_declaration (C family, Java, C#, Go, Rust) and its C# event form;
# field_definition (JavaScript) and public_field_definition (TypeScript).
FIELD_NODE_SUBSTRINGS = ("field_declaration", "field_definition")

GO_TYPE_KINDS = {"struct_type": "Struct", "interface_type": "Interface"}

CPP_TYPE_KINDS = {
    "class_specifier": "Class",
    "struct_specifier": "Struct",
    "union_specifier": "Union",
    "enum_specifier": "Enum",
}

# Preprocessor conditionals: their members stand where the conditional does.
CPP_TRANSPARENT_WRAPPERS = frozenset({
    "preproc_if", "preproc_ifdef", "preproc_else", "preproc_elif", "preproc_elifdef",
})

# ---- Bound by the compiler at start-up but read by none of its functions ------

_JS_CLASS_TYPES = frozenset({"class_declaration", "class", "abstract_class_declaration"})
_JS_FN_TYPES = frozenset({
    "function_declaration", "generator_function_declaration", "function_expression",
    "generator_function", "arrow_function", "method_definition",
})
_JS_PATTERN_TYPES = frozenset({"object_pattern", "array_pattern", "assignment_pattern", "rest_pattern"})
