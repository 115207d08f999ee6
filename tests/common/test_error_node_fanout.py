import subprocess
import sys
import textwrap

import pytest

# Lines of a callgrind profile. Parsed as C++, each block adds about six
# children to one flat ERROR node, so the block count sets that node's fan-out.
CALLGRIND_BLOCK = "cfi=(283)\ncfn=(10888)\ncalls=1 16170 \n* 9\n+1 2\n"

CHILD = textwrap.dedent("""
    import sys
    sys.path.append(sys.argv[1])
    import _sorvo_testhooks as hooks
    try:
        hooks.files_bare_parse(sys.argv[2], sys.stdin.buffer.read())
        print("parsed")
    except (RecursionError, ValueError):
        print("refused")
""")


def parse_in_child(lang, text):
    native = [p for p in sys.path if p.endswith("_sorvo_native")][0]
    return subprocess.run([sys.executable, "-c", CHILD, native, lang], input=text.encode(),
                          capture_output=True, timeout=300)


# Past 2**16 children the runtime frees an interior pointer of the node's
# child array; the C library's allocator aborts on that, the tree allocator
# frees the enclosing block.
@pytest.mark.parametrize("blocks", [10900, 11000, 22000],
                         ids=["below-2**16-children", "past-2**16-children", "past-2**17-children"])
def test_callgrind_profile_as_cpp_header_does_not_crash(blocks):
    # In a child: the fault aborts the process ("free(): invalid size").
    r = parse_in_child("cpp", CALLGRIND_BLOCK * blocks)
    assert r.returncode == 0, r.stderr.decode(errors="replace")[-400:]
    assert r.stdout.decode().strip() in ("parsed", "refused")
