"""Stand-in for the outside `runprobe` module: runs a Python file of a project
under a call tracer in a child interpreter and keeps the project's last
recorded run in its data directory. It carries only what the engine calls."""
import json as _json
import os as _os
import signal as _signal
import subprocess as _subprocess
import sys as _sys
import tempfile as _tempfile

import keepsake as _keepsake

EXECUTION_IR_NAME = "lastExecutionParsedIR.json"

_DEFAULT_TIMEOUT = 60
_TAIL_CHARS = 2000
_GRACE_S = 2.0
# Never handed to the traced program.
_SECRET_ENV = ("ANTHROPIC_API_KEY", "NONANTHROPIC_API_KEY", "SORVO_TOKEN", "SORVO_CACHE_KEY")
_DRIVER = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "_driver.py")


def _norm_path(path):
    """Absolute, links resolved, "." and ".." collapsed: the form of `callee_path`."""
    return _os.path.realpath(_os.path.abspath(_os.fspath(path)))


def _timeout(value):
    if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
        return _DEFAULT_TIMEOUT
    return value


def _tail(data):
    text = data.decode("utf-8", "replace")
    return text[-_TAIL_CHARS:]


def _child_env():
    env = {k: v for k, v in _os.environ.items() if k not in _SECRET_ENV}
    env.pop("PYTHONSTARTUP", None)
    return env


def _trace(script, root, timeout):
    """Runs script under the tracer; returns (raw record, stdout tail, stderr tail)."""
    script = _os.fspath(script)
    root = _os.fspath(root)
    if not _os.path.isdir(root):
        raise RuntimeError("no such project directory: %s" % root)
    if not _os.path.isfile(script):
        raise RuntimeError("no such file to run: %s" % script)
    timeout = _timeout(timeout)
    fd, out = _tempfile.mkstemp(prefix="runprobe-", suffix=".json")
    _os.close(fd)
    try:
        proc = _subprocess.Popen(
            [_sys.executable, _DRIVER, _os.path.abspath(script), root, out],
            cwd=root, stdin=_subprocess.DEVNULL, stdout=_subprocess.PIPE, stderr=_subprocess.PIPE,
            env=_child_env(), start_new_session=True)
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except _subprocess.TimeoutExpired:
            _kill_group(proc, _signal.SIGTERM)
            try:
                stdout, stderr = proc.communicate(timeout=_GRACE_S)
            except _subprocess.TimeoutExpired:
                _kill_group(proc, _signal.SIGKILL)
                stdout, stderr = proc.communicate()
        _kill_group(proc, _signal.SIGKILL)  # leftovers of the program's own children
        try:
            with open(out, encoding="utf-8") as f:
                raw = _json.load(f)
        except (OSError, ValueError):
            raw = None
    finally:
        try:
            _os.unlink(out)
        except OSError:
            pass
    if raw is None:
        err = _tail(stderr).strip()
        raise RuntimeError("the tracer stopped before recording the run (exit status %s)%s"
                           % (proc.returncode, ": " + err.splitlines()[-1] if err else ""))
    return raw, _tail(stdout), _tail(stderr)


def _kill_group(proc, sig):
    try:
        _os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


class _Namer:
    """Maps a traced code location to the map's tagged qualified name of its file."""

    def __init__(self):
        self._files = {}

    def _spans(self, path):
        spans = self._files.get(path)
        if spans is None:
            spans = {}
            try:
                import cartograph2
                fa = cartograph2.analyze_file(path)
            except Exception:
                fa = None
            stack = [(n, "") for n in reversed((fa or {}).get("structure") or [])]
            while stack:
                node, prefix = stack.pop()
                plain = prefix + node.get("name", "")
                spans.setdefault(plain, []).append((node.get("start_line", 0), node.get("qualified_name", plain)))
                for child in reversed(node.get("children") or []):
                    stack.append((child, plain + "."))
            self._files[path] = spans
        return spans

    def qual(self, path, plain, first_line):
        if plain == "<module>":
            return "<module>"
        found = self._spans(path).get(plain)
        if not found:
            return plain
        return min(found, key=lambda s: (abs(s[0] - first_line), s[0]))[1]


def _ids(raw, root):
    """Turns the child's raw locations into ids: ("p", path, qual, line) -> path::tagged,
    ("x", dotted) -> dotted."""
    namer = _Namer()
    real_root = _norm_path(root)

    def one(key):
        if key[0] != "p":
            return key[1], None, None
        _, path, plain, line = key
        qual = namer.qual(path, plain, line)
        rel = _os.path.relpath(path, real_root).replace(_os.sep, "/")
        return "%s::%s" % (rel, qual), _norm_path(path), qual

    return one


def run_entry_traced(script, root, timeout=_DEFAULT_TIMEOUT):
    """Runs a generated script under the tracer with root as its working directory
    and first import path; returns the run record."""
    raw, out, err = _trace(script, root, timeout)
    one = _ids(raw, root)
    observed = []
    for call in raw.get("calls", []):
        callee, path, qual = one(call["callee"])
        if path is None:
            continue
        observed.append({"caller": one(call["caller"])[0], "callee": callee, "callee_path": path,
                         "callee_qual": qual, "count": call["count"], "examples": call["examples"]})
    return {"program_error": raw.get("program_error") or "", "observed": observed,
            "hook_errors": raw.get("hook_errors", 0), "stdout_tail": out, "stderr_tail": err}


def _edge_pairs(enriched):
    edges = enriched.get("edges") or []
    if isinstance(edges, dict):
        return set(edges)
    return {(e.get("caller"), e.get("callee")) for e in edges if isinstance(e, dict)}


def _candidate_pairs(enriched):
    pairs = set()
    for e in enriched.get("candidate_edges") or []:
        for c in e.get("candidates") or []:
            pairs.add((e.get("caller"), c))
    return pairs


def _ir_path(root):
    return _keepsake.project_dir(root) / EXECUTION_IR_NAME


_CLASSES = ("collapsed", "dynamic", "confirmed", "external")


def _changes(previous, merged):
    if not previous:
        return []
    was = {}
    for cls in _CLASSES:
        for rec in (previous.get("execution") or {}).get(cls) or []:
            if isinstance(rec, dict):
                was[(rec.get("caller"), rec.get("callee"))] = cls
    now = {(r["caller"], r["callee"]): cls for cls in _CLASSES for r in merged[cls]}
    out = []
    for pair, cls in now.items():
        if was.get(pair) != cls:
            out.append("%s -> %s: %s (was %s)" % (pair[0], pair[1], cls, was.get(pair, "not seen")))
    for pair, cls in was.items():
        if pair not in now:
            out.append("%s -> %s: not seen (was %s)" % (pair[0], pair[1], cls))
    return out


def execute_and_observe(enriched, entry, root, timeout=120):
    """Runs entry under the tracer, sorts its calls against the enriched map and
    records the run as the project's last one."""
    raw, out, err = _trace(entry, root, timeout)
    one = _ids(raw, root)
    edges, candidates = _edge_pairs(enriched), _candidate_pairs(enriched)
    merged = {cls: [] for cls in _CLASSES}
    for call in raw.get("calls", []):
        caller = one(call["caller"])[0]
        callee, path, _ = one(call["callee"])
        rec = {"caller": caller, "callee": callee, "count": call["count"], "examples": call["examples"]}
        if path is None:
            cls = "external"
        elif (caller, callee) in edges:
            cls = "confirmed"
        elif (caller, callee) in candidates:
            cls = "collapsed"
        else:
            cls = "dynamic"
        merged[cls].append(rec)
    program_error = raw.get("program_error") or ""
    previous = load_execution_ir(root)
    changes = _changes(previous, merged)
    symbols = enriched.get("symbols") or {}
    ir = {
        "entry": _os.fspath(entry),
        "execution": dict(merged, program_error=program_error, hook_errors=raw.get("hook_errors", 0)),
        "enriched": {
            "symbols": {sid: {"label": node.get("label")} for sid, node in symbols.items() if isinstance(node, dict)},
            "candidate_edges": [{"caller": e.get("caller"), "callee_name": e.get("callee_name"),
                                 "candidates": list(e.get("candidates") or [])}
                                for e in enriched.get("candidate_edges") or []],
        },
    }
    _keepsake.ensure_sorvo_dir(root)
    _keepsake._write_atomic(_ir_path(root), _json.dumps(ir, ensure_ascii=False))
    return {"merged": merged, "program_error": program_error, "changes": changes,
            "stdout_tail": out, "stderr_tail": err}


def load_execution_ir(root):
    """The project's last recorded run, or None when none is recorded or it cannot be read."""
    try:
        with open(_ir_path(root), encoding="utf-8") as f:
            ir = _json.load(f)
    except (OSError, ValueError):
        return None
    return ir if isinstance(ir, dict) else None
