"""Child side of the call tracer: runs one file as __main__ under a profile hook
and writes what it saw to a JSON file when the program ends.

argv: script root out_path
"""
import atexit
import dis
import json
import os
import reprlib
import runpy
import signal
import sys
import threading
import time
import traceback

_RETURN_OPS = {dis.opmap[n] for n in ("RETURN_VALUE", "RETURN_CONST", "YIELD_VALUE") if n in dis.opmap}
_NEWLOCALS = 0x02
_EXAMPLES = 3
_VALUE_MAX = 200

script, root, out_path = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3]
_root_prefix = root.rstrip(os.sep) + os.sep
_self_file = os.path.realpath(__file__)

_repr = reprlib.Repr()
_repr.maxstring = _VALUE_MAX
_repr.maxother = _VALUE_MAX

_pairs = {}        # (caller key, callee key) -> [count, examples, seen arg texts]
_where = {}        # code object -> key or None
_open = {}         # id(frame) -> (pair entry, example, start)
_raised = {}       # id(frame) -> text of the exception last seen passing through it
_hook_errors = [0]
_lock = threading.Lock()
_written = [False]


def _value(obj):
    try:
        text = _repr.repr(obj)
    except Exception as exc:  # a broken __repr__ of the traced program
        text = "<unrepresentable %s: %s>" % (type(obj).__name__, type(exc).__name__)
    return text if len(text) <= _VALUE_MAX else text[:_VALUE_MAX - 3] + "..."


def _key(code, globs=None):
    """("p", real path, qualname, first line) for project code, ("x", dotted name) else."""
    try:
        return _where[code]
    except KeyError:
        pass
    path = os.path.realpath(code.co_filename) if code.co_filename and not code.co_filename.startswith("<") else ""
    if path and path != _self_file and path.startswith(_root_prefix) and os.path.isfile(path):
        qual = getattr(code, "co_qualname", code.co_name).replace(".<locals>", "")
        key = ("p", path, qual, code.co_firstlineno)
    else:
        mod = (globs or {}).get("__name__", "") if globs is not None else ""
        qual = getattr(code, "co_qualname", code.co_name)
        key = ("x", "%s.%s" % (mod, qual) if mod else qual)
    _where[code] = key
    return key


def _caller_key(frame):
    f = frame.f_back
    while f is not None and f.f_code.co_filename == __file__:
        f = f.f_back
    if f is None:
        return None
    return _key(f.f_code, f.f_globals)


def _args(frame):
    code = frame.f_code
    n = code.co_argcount + code.co_kwonlyargcount
    n += bool(code.co_flags & 0x04) + bool(code.co_flags & 0x08)
    loc = frame.f_locals
    return {name: _value(loc[name]) for name in code.co_varnames[:n] if name in loc}


def _entry(caller, callee):
    pair = _pairs.get((caller, callee))
    if pair is None:
        pair = _pairs[(caller, callee)] = [0, [], set()]
    return pair


def _profile(frame, event, arg):
    try:
        if event == "call":
            if not frame.f_code.co_flags & _NEWLOCALS:
                return  # module and class bodies: run by imports and class creation, not called
            callee = _key(frame.f_code, frame.f_globals)
            if callee[0] != "p":
                back = frame.f_back
                if back is not None and _key(back.f_code, back.f_globals)[0] == "p":
                    with _lock:
                        _entry(_key(back.f_code), callee)[0] += 1
                return
            caller = _caller_key(frame)
            if caller is None:
                return
            args = _args(frame)
            with _lock:
                pair = _entry(caller, callee)
                pair[0] += 1
                example = None
                sig = json.dumps(args, sort_keys=False)
                if len(pair[1]) < _EXAMPLES and sig not in pair[2]:
                    pair[2].add(sig)
                    example = {"args": args}
                    pair[1].append(example)
            _open[id(frame)] = (example, time.perf_counter())
        elif event == "return":
            opened = _open.pop(id(frame), None)
            raised = _raised.pop(id(frame), None)
            if opened is None or opened[0] is None:
                return
            example, start = opened
            if arg is None and frame.f_code.co_code[frame.f_lasti] not in _RETURN_OPS:
                example["raised"] = raised or "exception"
            else:
                example["ret"] = _value(arg)
            example["ms"] = round((time.perf_counter() - start) * 1000.0, 3)
        elif event == "c_call":
            caller = _key(frame.f_code, frame.f_globals)
            if caller[0] != "p":
                return
            mod = getattr(arg, "__module__", None) or type(getattr(arg, "__self__", None)).__name__
            callee = ("x", "%s.%s" % (mod, getattr(arg, "__qualname__", getattr(arg, "__name__", "?"))))
            with _lock:
                _entry(caller, callee)[0] += 1
    except Exception:
        _hook_errors[0] += 1


def _trace(frame, event, arg):
    # Only to learn the text of an exception leaving a project frame; lines are not traced.
    if event == "call":
        if _key(frame.f_code, frame.f_globals)[0] != "p":
            return None
        frame.f_trace_lines = False
        return _local
    return None


def _local(frame, event, arg):
    if event == "exception":
        try:
            _raised[id(frame)] = "".join(traceback.format_exception_only(arg[0], arg[1])).strip()
        except Exception:
            _hook_errors[0] += 1
    return _local


_program_error = [""]


def _dump(program_error=None):
    if program_error is None:
        program_error = _program_error[0]
    if _written[0]:
        return
    _written[0] = True
    sys.setprofile(None)
    sys.settrace(None)
    threading.setprofile(None)
    threading.settrace(None)
    with _lock:
        calls = [{"caller": list(c), "callee": list(k), "count": v[0], "examples": v[1]}
                 for (c, k), v in _pairs.items()]
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump({"calls": calls, "program_error": program_error, "hook_errors": _hook_errors[0]}, f)


def _on_term(signum, frame):
    _dump("TimeoutError: the run was stopped at its time limit")
    os._exit(124)


def main():
    signal.signal(signal.SIGTERM, _on_term)
    os.chdir(root)
    sys.argv = [script]
    sys.path[0] = root
    atexit.register(_dump)  # after non-daemon threads have been joined
    threading.setprofile(_profile)
    threading.settrace(_trace)
    sys.settrace(_trace)
    sys.setprofile(_profile)
    try:
        runpy.run_path(script, run_name="__main__")
    except SystemExit as exc:
        if exc.code not in (None, 0):
            _program_error[0] = "SystemExit: %s" % (exc.code,)
    except BaseException as exc:
        sys.setprofile(None)
        sys.settrace(None)
        head = "".join(traceback.format_exception_only(type(exc), exc)).strip()
        tb = exc.__traceback__
        # Drop the runner's own frames: the traceback starts in the program.
        while tb is not None and tb.tb_next is not None and (
                tb.tb_frame.f_code.co_filename == __file__ or tb.tb_frame.f_code.co_filename.startswith("<frozen")):
            tb = tb.tb_next
        tb = "".join(traceback.format_exception(type(exc), exc, tb)).strip()
        _program_error[0] = head + "\n" + tb


main()
