"""Emit the host interpreter's character classes and case maps as C++ tables.

The engine reproduces str methods (isspace, isalnum, lower, ...) natively; taking
the tables from the interpreter that builds it keeps both in exact agreement.
"""
import sys


def _cased(c):
    return c.islower() or c.isupper() or c.istitle()


def _case_ignorable(c):
    if _cased(c):  # skipped, the context is the space before it: not final
        return (" " + c + "\u03a3").lower()[-1] == "\u03c3"
    return ("A" + c + "\u03a3").lower()[-1] == "\u03c2"


BITS = [
    ("SPACE", str.isspace),
    ("ALNUM", str.isalnum),
    ("ALPHA", str.isalpha),
    ("DECIMAL", str.isdecimal),
    ("DIGIT", str.isdigit),
    ("NUMERIC", str.isnumeric),
    ("PRINTABLE", str.isprintable),
    ("IDENT_START", lambda c: (c + "a").isidentifier() if c != "a" else True),
    ("IDENT_CONT", lambda c: ("a" + c).isidentifier()),
    # Properties of str.lower()'s final-sigma rule, read back from the rule itself:
    # a case-ignorable character between a cased letter and a closing capital
    # sigma keeps the sigma final; any other character breaks the context.
    ("CASED", _cased),
    ("CASE_IGNORABLE", _case_ignorable),
    ("LINEBREAK", lambda c: len(("a" + c + "b").splitlines()) == 2),
]


def props(cp):
    c = chr(cp)
    v = 0
    for i, (_, f) in enumerate(BITS):
        if f(c):
            v |= 1 << i
    return v


def case_table(name, fn, out):
    rows = []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        m = fn(c)
        if m != c:
            rows.append((cp, [ord(x) for x in m]))
    out.append(f"inline constexpr CaseRow {name}[] = {{")
    for cp, m in rows:
        assert len(m) <= 3, hex(cp)
        m = (m + [0, 0, 0])[:3]
        out.append(f"  {{0x{cp:X}, {{0x{m[0]:X}, 0x{m[1]:X}, 0x{m[2]:X}}}}},")
    out.append("};")


def main(path):
    out = ["// Generated from the host interpreter; do not edit.", "#pragma once", "#include <cstdint>",
           "namespace sorvo::unicode_data {"]
    for i, (name, _) in enumerate(BITS):
        out.append(f"constexpr uint16_t {name} = {1 << i};")
    out.append("struct PropRange { uint32_t start; uint16_t bits; };")
    out.append("inline constexpr PropRange PROP_RANGES[] = {")
    prev = None
    for cp in range(0x110000):
        p = props(cp) if not (0xD800 <= cp <= 0xDFFF) else props(0xD800)
        if p != prev:
            out.append(f"  {{0x{cp:X}, {p}}},")
            prev = p
    out.append("};")
    out.append("struct CaseRow { uint32_t cp; uint32_t to[3]; };")
    case_table("LOWER_ROWS", str.lower, out)
    case_table("UPPER_ROWS", str.upper, out)
    out.append(f'constexpr const char* HOST_UNIDATA_VERSION = "{__import__("unicodedata").unidata_version}";')
    out.append("}  // namespace sorvo::unicode_data")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    import os
    os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
    main(sys.argv[1])
