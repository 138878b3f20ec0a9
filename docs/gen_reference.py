#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the block pages and the reference tables of the documentation from the headers and the
sources.

    gen_reference.py XML_DIR STATUS_JSON SOURCE_DIR OUTPUT_DIR

OUTPUT_DIR is the Sphinx source tree. Written there:

- blocks/<Block>.rst: the block's whole page, put together from its page source
  docs/blocks/<Block>.rst (sections "What it does", "When to use it", "Behaviour"), its examples
  docs/blocks/examples/<Block>.c and <Block>.py (compiled and run by the build, which writes their
  output to _examples/) and, from Doxygen's XML of the headers, the record's fields
  (interface, parameters with units and ranges, internal fields folded away) and the status codes
  the block reports (found in the sources);
- generated/status-codes.inc: every status code with an anchor, its value, meaning and blocks;
- generated/records/<Record>.inc: the records that several blocks share, as tables;
- generated/api-blocks.inc: every block's record type and entry routine for the API page.

A field's kind comes from the header's section comment above it ("inputs", "outputs",
"internal ...", and "input:"/"output:" at the start of a BOOL's comment); an input is a parameter
when the header keeps a copy of it in force (an internal field <Name>Used) or its section says
"parameters". A field's unit is written in its comment as an item of its own ("..., s", "s; ...",
"%, ...", "ticks", "units per second", "1/s"), or as the first word before the text ("s since the
step"); a field without one, and every BOOL and address, shows none. The range is the comment's
item that gives the values allowed (">= 0, finite", "0, or at least the cycle time",
"2 to 16777216 cycles").

Every block (a record with an entry routine of the same name) must have its page source and both
examples; one without them fails the build.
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
# The units a comment may name, as the header writes them, and as the tables show them.
UNITS = {"s": "s", "%": "%", "percent": "%", "ticks": "100 µs ticks", "microseconds": "µs",
         "units per second": "units/s", "units x s": "units·s", "% s": "%·s", "1/s": "1/s",
         "percent of the stroke per unit of the error": "% of the stroke per unit of ActValue",
         "units of ActValue": "unit of ActValue"}
LEADING_UNIT = re.compile(r"^(s|ticks) (?=[a-z])")
RANGE = re.compile(r"^(>=|<=|>|<|0, or |at least |at most |finite$|-?\d[\d.e]* (to|\.\.\.) )")
PAGE_SECTIONS = ("What it does", "When to use it", "Behaviour")
# The records documented on the API page with zelvo.h itself; the enumerations of the headers.
SHARED = ("PIDParameters", "SysRefPara")
ENUMS = set()


def text(node):
    return " ".join("".join(node.itertext()).split()) if node is not None else ""


def rst_escape(s):
    return s.replace("\\", "\\\\").replace("*", "\\*").replace("`", "\\`").replace("|", "\\|")


def load_compounds():
    index = ET.parse(os.path.join(XML, "index.xml")).getroot()
    structs, functions = {}, {}
    for c in index.findall("compound"):
        if c.get("kind") == "struct":
            structs[c.findtext("name")] = c.get("refid")
        if c.get("kind") == "file":
            for m in c.findall("member"):
                if m.get("kind") == "function":
                    functions[m.findtext("name")] = c.findtext("name")
                if m.get("kind") == "enum":
                    ENUMS.add(m.findtext("name"))
    return structs, functions


def comment_at(path, line):
    """The member's own comment (/**< ... */) in the header, as written: Doxygen would read a
    leading "+" or "> " of a line as Markdown and drop it."""
    with open(os.path.join(SRC, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    body = "\n".join(lines[line - 1:line + 8])
    m = re.search(r"/\*\*<(.*?)\*/", body, re.S)
    if not m:
        return ""
    return " ".join(re.sub(r"\n\s*\*(?!/)", " ", m.group(1)).split())


def section_of(path, line):
    """The header's section comment above the member at line of path."""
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


def unit_and_range(meaning, typ):
    """(unit, range, meaning without them) from a field's comment."""
    unit, ranges, kept = "", [], []
    # ": " and "; " separate the comment's statements; ", " the items of a statement.
    for part in re.split(r"(?<=\S)([;:] )", meaning):
        if part in ("; ", ": "):
            kept.append(part)
            continue
        if RANGE.match(part):
            ranges.append(part)
            continue
        items = []
        for item in part.split(", "):
            bare = re.sub(r"\s*\(.*\)$", "", item)
            if bare in UNITS and not unit:
                unit = UNITS[bare]
                continue
            m = LEADING_UNIT.match(item)
            if m and not unit and not items:
                unit = UNITS[m.group(1)]
            items.append(item)
        kept.append(", ".join(items))
    rest = "".join(kept)
    rest = re.sub(r"^([;:] )+|([;:] )+$", "", re.sub(r"([;:] ){2,}", lambda m: m.group(0)[:2],
                                                      rest)).strip()
    if not rest:
        rest = re.split(r"[;:] ", meaning)[0]
    if typ.startswith(("BOOL", "ADDRESS")):
        unit = ""
    return unit, "; ".join(ranges), rest


def record_rows(refid):
    """The record's description and fields (name, type, unit, range, kind, meaning)."""
    root = ET.parse(os.path.join(XML, refid + ".xml")).getroot()
    comp = root.find("compounddef")
    about = text(comp.find("detaileddescription")) or text(comp.find("briefdescription"))
    rows = []
    for m in comp.iter("memberdef"):
        if m.get("kind") != "variable":
            continue
        name = m.findtext("name")
        typ = text(m.find("type"))
        struct = typ not in TYPES
        typ = TYPES.get(typ, typ.replace("struct ", ""))
        array = m.findtext("argsstring") or ""
        loc = m.find("location")
        meaning = comment_at(loc.get("file"), int(loc.get("line"))) or " ".join(filter(None, [
            text(m.find("briefdescription")), text(m.find("detaileddescription"))]))
        if not meaning:
            sys.exit(f"{name} of {comp.findtext('compoundname')} has no description")
        section = section_of(loc.get("file"), int(loc.get("line")))
        kind = "internal"
        if section.startswith("input"):
            kind = "parameter" if "parameters" in section else "input"
        elif section.startswith("output"):
            kind = "output"
        elif section.startswith("BOOL"):
            kind = "input" if meaning.startswith("input") else "output"
            meaning = re.sub(r"^(input|output): ", "", meaning)
        unit, rng, meaning = unit_and_range(meaning, typ)
        rows.append(dict(name=name, type=typ, struct=struct, array=array, unit=unit, range=rng,
                         kind=kind, meaning=meaning))
    used = {r["name"] for r in rows if r["kind"] == "internal" and "in force" in r["meaning"]}
    for r in rows:
        twin = re.sub(r"^(Max|Min)(?=[A-Z])", "", r["name"])
        if r["kind"] == "input" and {r["name"] + "Used", twin + "Used"} & used:
            r["kind"] = "parameter"
    return about, rows


def type_cell(r):
    """The field's type, linked to its entry in the API page."""
    target = r["type"] if r["struct"] else "Zelvo" + r["type"]
    cell = f":c:type:`{r['type']} <{target}>`"
    return cell + ("\\ " + r["array"] if r["array"] else "")


def table(header, rows, widths, raw_columns=(), css=None):
    out = [".. list-table::", "   :header-rows: 1", f"   :widths: {' '.join(map(str, widths))}"]
    out += [f"   :class: {css}", ""] if css else [""]
    for n, r in enumerate([header] + rows):
        for i, cell in enumerate(r):
            lead = "   * - " if i == 0 else "     - "
            if n and i in raw_columns:
                out.append(lead + cell)
            else:
                out.append(lead + (rst_escape(cell) if cell else "\\ "))
    return "\n".join(out) + "\n"


def field_table(rows, columns):
    names = {"Field": "name", "Unit": "unit", "Range": "range", "Meaning": "meaning"}
    widths = {"Field": 20, "Type": 12, "Unit": 10, "Range": 18, "Meaning": 40}
    body = [[type_cell(r) if c == "Type" else r[names[c]] for c in columns] for r in rows]
    return table(columns, body, [widths[c] for c in columns], raw_columns=(columns.index("Type"),))


def heading(title, char):
    return f"{title}\n{char * len(title)}\n"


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


def page_source(block):
    """The sections of docs/blocks/<block>.rst, by title."""
    path = os.path.join(SRC, "docs", "blocks", block + ".rst")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    sections, current = {}, None
    titles = [lines[i] for i in range(len(lines) - 1) if re.fullmatch(r"={3,}", lines[i + 1])]
    if not titles or not titles[0].startswith(block + ": "):
        sys.exit(f'{path}: the page source starts with its title "{block}: what it is"')
    sections["title"] = titles[0]
    for i, line in enumerate(lines):
        if i + 1 < len(lines) and re.fullmatch(r"-{3,}", lines[i + 1]) and line.strip():
            current = line.strip()
            sections[current] = []
        elif current and not re.fullmatch(r"-{3,}", line):
            sections[current].append(line)
    missing = [s for s in PAGE_SECTIONS if s not in sections]
    if missing:
        sys.exit(f"{path}: no section " + ", ".join(f'"{s}"' for s in missing) +
                 " (a block page source has the sections " + ", ".join(PAGE_SECTIONS) + ")")
    return {k: v if k == "title" else "\n".join(v).strip() + "\n" for k, v in sections.items()}


def example(block, language, suffix):
    return (f".. literalinclude:: ../_examples/{block}.{suffix}\n   :language: {language}\n\n"
            f"Output:\n\n.. literalinclude:: ../_examples/{block}.{suffix}.out\n"
            f"   :language: text\n")


def block_page(block, header, rows, status_rows):
    src = page_source(block)
    out = [".. SPDX-License-Identifier: Apache-2.0", "",
           ".. Written by docs/gen_reference.py from docs/blocks/" + block + ".rst and the header.",
           "", heading(src["title"], "="), src["What it does"],
           f"Declared in ``zelvo/{header}`` (include ``zelvo/zelvo.h``): the record "
           f":c:struct:`{block}` and the entry routine ``void {block}(struct {block}* inst)``.",
           "", heading("When to use it", "-"), src["When to use it"], heading("Example", "-"),
           heading("C", "~"), example(block, "c", "c"), heading("Python", "~"),
           example(block, "python", "py")]
    extra = [k for k in src if k not in PAGE_SECTIONS and k != "title"]
    groups = [("Interface", [("Inputs", "input"), ("Outputs", "output")]),
              ("Parameters", [(None, "parameter")])]
    for title, parts in groups:
        out.append(heading(title, "-"))
        if title == "Parameters":
            edges = "and at each rising edge of Update " if any(
                r["name"] == "Update" for r in rows) else ""
            out.append(f"Taken over at the rising edge of Enable {edges}after a check (see "
                       ":doc:`../protocol`); the fields' own text tells of any exception.\n")
        for sub, kind in parts:
            mine = [r for r in rows if r["kind"] == kind]
            if sub:
                out.append(heading(sub, "~"))
            if not mine:
                out.append("None.\n")
                continue
            cols = ["Field", "Type", "Unit", "Range", "Meaning"] if kind == "parameter" else \
                ["Field", "Type", "Unit", "Meaning"]
            out.append(field_table(mine, cols))
    internal = [r for r in rows if r["kind"] == "internal"]
    out += [heading("Internal fields", "-"),
            "Kept by the block between calls; shown for inspection and debugging. The application "
            "leaves them alone.\n",
            ".. raw:: html\n\n   <details class=\"zelvo-internal\"><summary>"
            f"{len(internal)} internal fields</summary>\n",
            field_table(internal, ["Field", "Type", "Unit", "Meaning"]),
            ".. raw:: html\n\n   </details>\n",
            heading("Behaviour", "-"), src["Behaviour"]]
    for k in extra:
        out += [heading(k, "-"), src[k]]
    out.append(heading("Status codes", "-"))
    if status_rows:
        out.append("Each name links to its entry in :doc:`../status-codes`.\n")
        out.append(table(("Name", "Value", "Meaning"), status_rows, (34, 14, 52),
                         raw_columns=(0,)))
    else:
        out.append("The block has no status codes of its own.\n")
    return "\n".join(out)


def main():
    structs, functions = load_compounds()
    blocks = sorted(n for n in structs if n in functions and n.startswith("Zelvo"))
    pages = os.path.join(SRC, "docs", "blocks")
    missing = [f"docs/blocks/{p}" for b in blocks
               for p in (b + ".rst", "examples/" + b + ".c", "examples/" + b + ".py")
               if not os.path.exists(os.path.join(pages, p))]
    if missing:
        sys.exit("blocks without their page source or examples: " + ", ".join(missing))
    os.makedirs(os.path.join(OUT, "generated"), exist_ok=True)
    os.makedirs(os.path.join(OUT, "blocks"), exist_ok=True)
    with open(STATUS, encoding="utf-8") as f:
        entries = json.load(f)
    records, publishing = {}, set()
    for b in blocks:
        records[b] = record_rows(structs[b])
        if any(r["name"] == "SystemReference" for r in records[b][1]):
            publishing.add(b)
    defines, includes = block_files()
    by_code = code_blocks(entries, defines, includes, publishing)

    def code_cell(name):
        # The anchor of the code: the label is the constant's name, linked from every page.
        return f".. _{name}:\n\n       ``{name}``"

    rows = []
    for e in entries:
        users = by_code[e["name"]]
        rows.append([code_cell(e["name"]), f"``0x{e['code']:08X}``", e["meaning"],
                     ", ".join(f":doc:`{u} <blocks/{u}>`" for u in users) if users
                     else "the free routines of numeric.hpp"])
    with open(os.path.join(OUT, "generated", "status-codes.inc"), "w", encoding="utf-8") as f:
        f.write(table(("Name", "Value", "Meaning", "Reported by"), rows, (31, 15, 32, 22),
                      raw_columns=(0, 1, 3), css="zelvo-fixed"))
    os.makedirs(os.path.join(OUT, "generated", "records"), exist_ok=True)
    for shared in SHARED:
        _, srows = record_rows(structs[shared])
        with open(os.path.join(OUT, "generated", "records", shared + ".inc"), "w",
                  encoding="utf-8") as f:
            f.write(field_table(srows, ["Field", "Type", "Unit", "Meaning"]))
    with open(os.path.join(OUT, "generated", "api-blocks.inc"), "w", encoding="utf-8") as f:
        for b in blocks:
            f.write(heading(b, "~") + f"\nThe block's page: :doc:`blocks/{b}`.\n\n"
                    f".. doxygenstruct:: {b}\n   :project: zelvo\n   :members:\n\n"
                    f".. doxygenfunction:: {b}\n   :project: zelvo\n\n")
        # The other types that the records' fields have: enumerations and the blocks' own parts.
        used = sorted({r["type"] for b in blocks for r in records[b][1] if r["struct"]} -
                      set(blocks) - set(SHARED))
        if used:
            f.write(heading("Types of the records' fields", "~") + "\n")
        for t in used:
            kind = "doxygenenum" if t in ENUMS else "doxygenstruct"
            if kind == "doxygenstruct" and t not in structs:
                sys.exit(f"the type {t} of a record field is not documented in the headers")
            f.write(f".. {kind}:: {t}\n   :project: zelvo\n" +
                    ("   :members:\n" if kind == "doxygenstruct" else "") + "\n")
    for b in blocks:
        _, rows_ = records[b]
        mine = [[f"``{e['name']}``", f"0x{e['code']:08X}", e["meaning"]]
                for e in entries if b in by_code[e["name"]]]
        header = os.path.basename(functions[b])
        with open(os.path.join(OUT, "blocks", b + ".rst"), "w", encoding="utf-8") as f:
            f.write(block_page(b, header, rows_, mine))
    print(f"pages of {len(blocks)} blocks and {len(entries)} status codes in {OUT}")


main()
