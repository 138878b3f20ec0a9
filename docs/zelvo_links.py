# SPDX-License-Identifier: Apache-2.0
"""Sphinx extension of Zelvo's documentation.

- Every status code's name, wherever a page names it (text, inline code, the header's
  descriptions shown by Breathe), links to its entry in the status page; the entries are the
  targets that gen_reference.py gives the rows of the status table (the constant's name).
- A block's record type and its entry routine share the block's name, as C allows (`struct stat`
  and `stat()`); Sphinx's C domain keeps one namespace for both and warns that the routine
  declares the name again. That one warning is dropped for the entry routines: the routine's
  text is shown beside its record, and links to either name land there.
"""
import logging
import re

from docutils import nodes
from sphinx import addnodes

STATUS = re.compile(r"\bZELVO_[EWI]_[A-Z0-9_]+\b")
ROUTINE = re.compile(r"Duplicate C declaration.*Declaration is '\.\. c:function:: void (Zelvo\w+) "
                     r"\(struct \1 \*\w+\)'", re.S)


class _EntryRoutineFilter(logging.Filter):
    def filter(self, record):
        return not ROUTINE.search(record.getMessage())


def _skip(node):
    while node is not None:
        if isinstance(node, (nodes.reference, nodes.literal_block, addnodes.desc_signature,
                             nodes.raw, nodes.comment)):
            return True
        node = node.parent
    return False


STATUS_PAGE = "status-codes"


_ANCHORS = {}


def _anchors(app):
    """The ids of the status page: one per code, from the targets of its table's rows."""
    if "ids" not in _ANCHORS:
        ids = set()
        if STATUS_PAGE in app.env.found_docs:
            for node in app.env.get_doctree(STATUS_PAGE).findall(nodes.Element):
                ids.update(node.get("ids", []))
                if isinstance(node, nodes.target) and node.get("refid"):
                    ids.add(node["refid"])  # the id that the page gives the row's cell
        _ANCHORS["ids"] = ids
    return _ANCHORS["ids"]


def _link(app, docname, name, child):
    anchor = nodes.make_id(name)
    if anchor not in _anchors(app):
        return None
    uri = app.builder.get_relative_uri(docname, STATUS_PAGE) + "#" + anchor
    ref = nodes.reference("", "", internal=True, refuri=uri, classes=["zelvo-status"])
    ref += child
    return ref


def link_status_names(app, doctree, docname):
    for lit in list(doctree.findall(nodes.literal)):
        name = lit.astext()
        if STATUS.fullmatch(name) and not _skip(lit.parent):
            ref = _link(app, docname, name, lit.deepcopy())
            if ref is not None:
                lit.replace_self(ref)
    for text in list(doctree.findall(nodes.Text)):
        parent = text.parent
        if parent is None or isinstance(parent, nodes.literal) or _skip(parent):
            continue
        value = str(text)
        if not STATUS.search(value):
            continue
        pieces, last = [], 0
        for m in STATUS.finditer(value):
            ref = _link(app, docname, m.group(0), nodes.literal(m.group(0), m.group(0)))
            if ref is None:
                continue
            pieces += [nodes.Text(value[last:m.start()]), ref]
            last = m.end()
        if not pieces:
            continue
        pieces.append(nodes.Text(value[last:]))
        index = parent.index(text)
        parent.remove(text)
        for i, p in enumerate(pieces):
            parent.insert(index + i, p)


def setup(app):
    logging.getLogger("sphinx.sphinx.domains.c").addFilter(_EntryRoutineFilter())
    app.connect("builder-inited", lambda app: _ANCHORS.clear())
    app.connect("doctree-resolved", link_status_names)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
