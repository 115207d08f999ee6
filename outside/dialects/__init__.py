"""Stand-in for the outside `dialects` module: the per-language tables the
engine reads, with values of our own. Each submodule holds the tables of one
area; their upper-case names (with or without a leading underscore) are
merged here."""
import importlib as _importlib
import pkgutil as _pkgutil

for _info in sorted(_pkgutil.iter_modules(__path__), key=lambda m: m.name):
    _mod = _importlib.import_module(f"{__name__}.{_info.name}")
    globals().update({k: v for k, v in vars(_mod).items() if k.lstrip("_")[:1].isalpha() and k.isupper()})
del _info, _mod, _importlib, _pkgutil
