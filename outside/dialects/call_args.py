"""How each language writes a named argument at a call site."""

# ":" where a named argument reads `name: value`; "=" everywhere else.
KWARG_SEPARATORS = {
    "python": "=", "javascript": "=", "typescript": "=", "tsx": "=",
    "java": "=", "csharp": ":", "c": "=", "cpp": "=", "go": "=",
    "ruby": ":", "rust": "=", "html": "=", "css": "=",
}
