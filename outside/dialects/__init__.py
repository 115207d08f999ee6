"""Stand-in for the outside `dialects` module: the per-language tables the
engine reads, with values of our own. Each submodule holds the tables of one
area; their upper-case names (with or without a leading underscore) are
merged here."""
import importlib as _importlib
import os as _os


def _submodule_names():
    # The source files and packages beside this one, by name; a directory
    # listing, not pkgutil, which would pull inspect and typing into every
    # process that reads the tables.
    names = set()
    for folder in __path__:
        try:
            entries = _os.listdir(folder)
        except OSError:
            continue
        for entry in entries:
            stem, ext = _os.path.splitext(entry)
            if ext == ".py" and stem != "__init__" and stem.isidentifier():
                names.add(stem)
            elif not ext and entry.isidentifier() and _os.path.isfile(_os.path.join(folder, entry, "__init__.py")):
                names.add(entry)
    return sorted(names)


for _name in _submodule_names():
    _mod = _importlib.import_module(f"{__name__}.{_name}")
    globals().update({k: v for k, v in vars(_mod).items() if k.lstrip("_")[:1].isalpha() and k.isupper()})
del _name, _mod, _importlib, _os, _submodule_names
