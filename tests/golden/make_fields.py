#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the field tables of the golden trace from the public headers.

    make_fields.py OUTPUT HEADER...

For every block record (a `struct Zelvo...` with an Enable member) it lists each scalar member,
members of member records and array elements included, with its offset and kind, so that the
trace hashes every value of a record by its type, independent of the padding and the byte order
of a target. Run by the build whenever a header changes: a new block or a new field joins the
trace without an edit here.
"""

import re
import sys

KINDS = {
    "ZelvoREAL": "Real", "ZelvoLREAL": "Lreal", "ZelvoBOOL": "Bool", "ZelvoUSINT": "Usint",
    "ZelvoSINT": "Sint", "ZelvoINT": "Int", "ZelvoUINT": "Uint", "ZelvoDINT": "Dint",
    "ZelvoUDINT": "Udint", "ZelvoADDRESS": "Address",
}
STRUCT = re.compile(r"(?:typedef\s+)?struct\s+(\w+)\s*\{(.*?)\}\s*(\w*)\s*;", re.S)
ENUM = re.compile(r"typedef\s+ZelvoDINT\s+(\w+)\s*;")  # the C form of a 32-bit enumeration
MEMBER = re.compile(r"^(?:struct\s+)?(\w+)\s+(\w+)\s*(?:\[\s*(\w+)\s*\])?$")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def main():
    output, headers = sys.argv[1], sys.argv[2:]
    structs, order = {}, []
    for path in headers:
        text = strip_comments(open(path).read())
        for name in ENUM.findall(text):
            KINDS[name] = "Dint"  # 32-bit enumerations
        for tag, body, alias in STRUCT.findall(text):
            members = []
            for decl in body.split(";"):
                decl = " ".join(decl.split())
                if not decl:
                    continue
                m = MEMBER.match(decl)
                # A member of another form (a pointer, say) fails only if a block record has it.
                members.append(m.groups() if m else (None, decl, None))
            structs[tag] = members
            if alias:
                structs[alias] = members
            order.append(tag)

    def leaves(tag, prefix):
        for type_, name, count in structs[tag]:
            if type_ is None:
                sys.exit("make_fields.py: cannot read member '%s' of %s" % (name, tag))
            counts = [None] if count is None else range(int(count, 0))
            for i in counts:
                path = prefix + name + ("" if i is None else "[%d]" % i)
                if type_ in KINDS:
                    yield path, KINDS[type_]
                elif type_ in structs:
                    yield from leaves(type_, path + ".")
                else:
                    sys.exit("make_fields.py: unknown type %s of %s" % (type_, path))

    out = ["// Written by tests/golden/make_fields.py from the public headers; do not edit.",
           "#pragma once", ""]
    blocks = [t for t in order if t.startswith("Zelvo") and
              any(name == "Enable" for _, name, _ in structs[t])]
    for tag in blocks:
        out.append("inline constexpr ::zelvo::fuzz::Field kFields_%s[] = {" % tag)
        # By name, so that a new order of the fields in a record leaves the hashes as they are.
        for path, kind in sorted(leaves(tag, "")):
            out.append("    ZELVO_GOLDEN_LEAF(%s, %s, %s)," % (tag, path, kind))
        out.append("};")
    out.append("")
    out.append("inline constexpr RecordFields kRecordFields[] = {")
    for tag in blocks:
        out.append('    {"%s", kFields_%s},' % (tag, tag))
    out.append("};")
    with open(output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
