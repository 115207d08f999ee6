"""Tables of the code map's file analysis and import handling: header
promotion, import statement strategies, and the languages whose call
resolution treats bare names specially."""
import re as _re

# A ".h" header counts as C++ when it uses a construct C does not have. Each
# alternative is anchored at a line start or is a token no C header writes;
# `extern "C"` and `__cplusplus` are left out, C headers guard with them.
_CPP_ONLY_RE = _re.compile(
    r"^[ \t]*(?:template\s*<"
    r"|(?:class|struct)\s+\w+(?:\s+final)?\s*:\s*(?:public|protected|private|virtual)\b"
    r"|class\s+\w+(?:\s+final)?\s*\{"
    r"|namespace(?:\s+[\w:]+)?\s*\{"
    r"|(?:public|protected|private)\s*:"
    r"|using\s+namespace\s+\w"
    r"|(?:explicit|virtual)\s+\w)"
    r"|\bstd::\w"
    r"|\b(?:static_cast|dynamic_cast|reinterpret_cast|const_cast)\s*<"
    r"|\boperator\s*(?:==|!=|<=|>=|<<|>>|\(\)|\[\]|[-+*/%<>=!])\s*\(",
    _re.MULTILINE,
)

# Import targets per language: (strategy, parameters). The quoted patterns
# have exactly one group, the module text between the quotes.
_JS_TARGETS = ("quoted", {
    "all": False,
    # from 'x', require('x'), import('x'), import 'x', or a bare quoted source
    "pattern": r"""(?:\bfrom\s*|\brequire\s*\(\s*|\bimport\s*\(?\s*|^\s*)['"`]([^'"`\n]+)['"`]""",
})

IMPORT_CONFIG = {
    "python": {"targets": ("python", {}), "bindings": "python"},
    "javascript": {"targets": _JS_TARGETS, "bindings": "js"},
    "typescript": {"targets": _JS_TARGETS, "bindings": "js"},
    "tsx": {"targets": _JS_TARGETS, "bindings": "js"},
    "java": {"targets": ("path", {"prefixes": ["import ", "static "], "suffix": ";*. \t\r\n"})},
    "csharp": {"targets": ("path", {
        "prefixes": ["global ", "using ", "static "],
        "suffix": "; \t\r\n",
        "alias_eq": True,
    })},
    "c": {"targets": ("quoted", {"all": False, "pattern": r"""#\s*include\s*[<"]([^>"\n]+)[>"]"""})},
    "cpp": {"targets": ("quoted", {"all": False, "pattern": r"""#\s*include\s*[<"]([^>"\n]+)[>"]"""})},
    # One statement may be a grouped block: every quoted path counts.
    "go": {"targets": ("quoted", {"all": True, "pattern": r"""["`]([^"`\n]+)["`]"""})},
    "ruby": {"targets": ("quoted", {"all": False, "pattern": r"""['"]([^'"\n]+)['"]"""})},
    "rust": {"targets": ("rust_use", {}), "bindings": "rust"},
}

# A bare call inside a method may name a member of the method's class chain.
IMPLICIT_THIS_LANGS = frozenset({"java", "csharp", "cpp", "ruby"})

# A function and a class of one bare name live in one namespace and contend.
SHARED_NAMESPACE_LANGS = frozenset({"python", "javascript", "typescript", "tsx", "go"})
