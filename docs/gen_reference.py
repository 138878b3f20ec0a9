#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the generated parts of the documentation from the headers and the sources.

    gen_reference.py XML_DIR STATUS_JSON SOURCE_DIR OUTPUT_DIR

- OUTPUT_DIR/records/<Block>.rst: the block's record as a table (field, type, unit, meaning),
  from Doxygen's XML of the public headers; the header's own section comments (inputs, outputs,
  internal state) give the kind of each field.
- OUTPUT_DIR/about/<Block>.rst: the header's description of the block.
- OUTPUT_DIR/status/<Block>.rst: the status codes the block reports, found in the sources.
- OUTPUT_DIR/status-codes.rst: every status code with its name, value, meaning and blocks.

Every block (a record with an entry routine of the same name) must have its page,
docs/blocks/<Block>.rst; a block without one fails the build.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

XML, STATUS, SRC, OUT = sys.argv[1:5]
TYPES = {"ZelvoBOOL": "BOOL", "ZelvoSINT": "SINT", "ZelvoUSINT": "USINT", "ZelvoINT": "INT",
         "ZelvoUINT": "UINT", "ZelvoDINT": "DINT", "ZelvoUDINT": "UDINT", "ZelvoREAL": "REAL",
         "ZelvoLREAL": "LREAL", "ZelvoADDRESS": "ADDRESS"}
UNIT = re.compile(r"(?:^|[\s,(])(s|%|percent|ticks|microseconds|units per second|units x s)"
                  r"(?=$|[\s;:,.)])")
UNITS = {"s": "s", "%": "%", "percent": "%", "ticks": "100 µs ticks", "microseconds": "µs",
         "units per second": "units/s", "units x s": "units·s"}


def text(node):
    return " ".join("".join(node.itertext()).split()) if node is not None else ""


def rst_escape(s):
    return s.replace("\\", "\\\\").replace("*", "\\*").replace("`", "\\`").replace("|", "\\|")


def load_compounds():
    index = ET.parse(os.path.join(XML, "index.xml")).getroot()
    structs, functions = {}, set()
    for c in index.findall("compound"):
        if c.get("kind") == "struct":
            structs[c.findtext("name")] = c.get("refid")
        if c.get("kind") == "file":
            for m in c.findall("member"):
                if m.get("kind") == "function":
                    functions.add(m.findtext("name"))
    return structs, functions


def section_of(path, line):
    """The kind of the member at line of path, from the header's section comments above it."""
    with open(os.path.join(SRC, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i in range(line - 2, -1, -1):
        s = lines[i].strip()
        if re.match(r"^(typedef )?struct \w+ \{$", s):
            return ""
        m = re.match(r"/\* (.*?) \*/$", s)
        if m:
            return m.group(1)
    return ""


def record_rows(refid):
    root = ET.parse(os.path.join(XML, refid + ".xml")).getroot()
    comp = root.find("compounddef")
    about = text(comp.find("detaileddescription")) or text(comp.find("briefdescription"))
    # "---- ZelvoPID: PID controller ... ---- Out = ...": the title line without its rules (Doxygen
    # makes each "----" a dash and a dash-like element that carries no text)
    about = re.sub(r"^-+\s*(.+?)\s+-+\s+", r"\1. ", about, count=1)
    rows = []
    for m in comp.iter("memberdef"):
        if m.get("kind") != "variable":
            continue
        name = m.findtext("name")
        typ = text(m.find("type"))
        typ = TYPES.get(typ, typ.replace("struct ", ""))
        typ += m.findtext("argsstring") or ""
        meaning = " ".join(filter(None, [text(m.find("briefdescription")),
                                         text(m.find("detaileddescription"))]))
        if not meaning:
            sys.exit(f"{name} of {comp.findtext('compoundname')} has no description")
        loc = m.find("location")
        section = section_of(loc.get("file"), int(loc.get("line")))
        kind = "internal"
        if section.startswith("input"):
            kind = "input"
        elif section.startswith("output"):
            kind = "output"
        elif section.startswith("BOOL"):
            kind = "input" if meaning.startswith("input") else "output"
            meaning = re.sub(r"^(input|output): ", "", meaning)
        unit = UNIT.search(meaning)
        rows.append((name, typ, UNITS[unit.group(1)] if unit else "", kind, meaning))
    return about, rows


def table(header, rows, widths):
    out = [".. list-table::", "   :header-rows: 1", f"   :widths: {' '.join(map(str, widths))}",
           ""]
    for r in [header] + rows:
        out.append("   * - " + (rst_escape(r[0]) or "\\ "))
        for cell in r[1:]:
            out.append("     - " + (rst_escape(cell) if cell else "\\ "))
    return "\n".join(out) + "\n"


def block_files():
    """Block source files and the entry routine each defines; the headers each includes."""
    defines, includes = {}, {}
    for dirpath, _, names in os.walk(os.path.join(SRC, "src")):
        for n in names:
            path = os.path.join(dirpath, n)
            rel = os.path.relpath(path, os.path.join(SRC, "src"))
            with open(path, encoding="utf-8") as f:
                body = f.read()
            includes[rel] = re.findall(r'#include "([^"]+)"', body)
            found = re.findall(r"void (Zelvo\w+)\(struct \1\* \w+\)\s*\{", body)
            found += re.findall(r'extern "C" void (Zelvo\w+)\(struct \1\*', body)
            if found:
                defines[rel] = sorted(set(found))
    return defines, includes


def users_of(header, defines, includes):
    """The blocks whose sources include header, directly or through other headers."""
    result = set()
    for rel, blocks in defines.items():
        seen, todo = set(), [rel]
        while todo:
            f = todo.pop()
            for inc in includes.get(f, []):
                if inc not in seen:
                    seen.add(inc)
                    todo.append(inc)
        if header in seen:
            result.update(blocks)
    return result


def code_blocks(entries, defines, includes, publishing):
    sources = {}
    for rel in includes:
        with open(os.path.join(SRC, "src", rel), encoding="utf-8") as f:
            sources[rel] = f.read()
    found = {}
    for e in entries:
        blocks = set()
        for rel, body in sources.items():
            if not re.search(r"\b" + e["name"] + r"\b", body):
                continue
            if rel in defines:
                blocks.update(defines[rel])
            elif rel == "frame/frame.hpp":
                # The frame reports the record's handshake for the blocks that publish one.
                blocks.update(publishing)
            else:
                blocks.update(users_of(rel, defines, includes))
        found[e["name"]] = sorted(blocks)
    return found


def main():
    structs, functions = load_compounds()
    blocks = sorted(n for n in structs if n in functions and n.startswith("Zelvo"))
    pages = os.path.join(SRC, "docs", "blocks")
    missing = [b for b in blocks if not os.path.exists(os.path.join(pages, b + ".rst"))]
    if missing:
        sys.exit("blocks without a documentation page in docs/blocks/: " + ", ".join(missing))
    for sub in ("records", "about", "status"):
        os.makedirs(os.path.join(OUT, sub), exist_ok=True)
    publishing = set()
    for b in blocks:
        about, rows = record_rows(structs[b])
        if any(r[0] == "SystemReference" for r in rows):
            publishing.add(b)
        with open(os.path.join(OUT, "records", b + ".rst"), "w", encoding="utf-8") as f:
            f.write(table(("Field", "Type", "Unit", "Kind", "Meaning"),
                          [list(r) for r in rows], (18, 10, 8, 8, 56)))
        with open(os.path.join(OUT, "about", b + ".rst"), "w", encoding="utf-8") as f:
            f.write(rst_escape(about) + "\n")
    for shared in ("PIDParameters", "SysRefPara"):
        _, rows = record_rows(structs[shared])
        with open(os.path.join(OUT, "records", shared + ".rst"), "w", encoding="utf-8") as f:
            f.write(table(("Field", "Type", "Unit", "Meaning"),
                          [[r[0], r[1], r[2], r[4]] for r in rows], (20, 12, 8, 60)))
    with open(STATUS, encoding="utf-8") as f:
        entries = json.load(f)
    defines, includes = block_files()
    by_code = code_blocks(entries, defines, includes, publishing)
    rows = []
    for e in entries:
        users = by_code[e["name"]]
        rows.append([e["name"], f"0x{e['code']:08X}", e["meaning"],
                     ", ".join(users) if users else "the free routines of numeric.hpp"])
    with open(os.path.join(OUT, "status-codes.rst"), "w", encoding="utf-8") as f:
        f.write(table(("Name", "Value", "Meaning", "Reported by"), rows, (28, 12, 40, 20)))
    for b in blocks:
        mine = [[e["name"], f"0x{e['code']:08X}", e["meaning"]] for e in entries
                if b in by_code[e["name"]]]
        with open(os.path.join(OUT, "status", b + ".rst"), "w", encoding="utf-8") as f:
            if mine:
                f.write(table(("Name", "Value", "Meaning"), mine, (30, 14, 56)))
            else:
                f.write("The block has no status codes of its own.\n")
    print(f"reference for {len(blocks)} blocks and {len(entries)} status codes in {OUT}")


main()
