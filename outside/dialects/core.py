"""Tables shared by several areas: languages by extension, skipped directories."""

EXTENSION_TO_LANGUAGE = {
    ".py": "python", ".pyi": "python",
    ".js": "javascript", ".mjs": "javascript", ".cjs": "javascript", ".jsx": "javascript",
    ".ts": "typescript", ".mts": "typescript", ".cts": "typescript",
    ".tsx": "tsx",
    ".java": "java",
    ".cs": "csharp",
    ".c": "c", ".h": "c",
    ".cc": "cpp", ".cpp": "cpp", ".cxx": "cpp", ".c++": "cpp",
    ".hh": "cpp", ".hpp": "cpp", ".hxx": "cpp", ".h++": "cpp", ".ipp": "cpp", ".inl": "cpp",
    ".go": "go",
    ".rb": "ruby", ".rake": "ruby", ".gemspec": "ruby",
    ".rs": "rust",
    ".html": "html", ".htm": "html",
    ".css": "css",
}

# Version control, virtual environments, dependency caches and build output.
DEFAULT_SKIP_DIRS = frozenset({
    ".git", ".hg", ".svn", ".bzr",
    ".venv", "venv", "env", ".env", ".tox", ".nox", "__pypackages__",
    "node_modules", "bower_components", "vendor", "third_party_vendor",
    "__pycache__", ".mypy_cache", ".pytest_cache", ".ruff_cache", ".cache",
    "build", "dist", "out", "target", "_build", ".gradle", ".idea", ".vscode",
    ".next", ".nuxt", "coverage", ".eggs", "site-packages",
})
