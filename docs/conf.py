# SPDX-License-Identifier: Apache-2.0
# Sphinx configuration of Zelvo's documentation site. The build (docs/CMakeLists.txt) copies the
# pages next to the generated tables and pictures and sets ZELVO_DOCS_XML and ZELVO_VERSION.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

project = "Zelvo"
author = "the Zelvo developers"
copyright = "2026, the Zelvo developers. Licensed under the Apache License 2.0"
version = release = os.environ.get("ZELVO_VERSION", "")
extensions = ["breathe", "sphinx.ext.mathjax", "zelvo_links"]
breathe_projects = {"zelvo": os.environ.get("ZELVO_DOCS_XML", "")}
breathe_default_project = "zelvo"
breathe_domain_by_extension = {"h": "c", "hpp": "cpp"}
primary_domain = "c"
highlight_language = "c"
html_theme = "alabaster"
html_theme_options = {
    "description": "Control function blocks for programmable controllers",
    "fixed_sidebar": True,
    "page_width": "1180px",
    "sidebar_width": "230px",
}
html_show_sourcelink = False
html_static_path = ["_static_local"]
html_css_files = ["zelvo.css"]
# MathJax 2 from Debian's libjs-mathjax, copied into the site by the build: no network.
mathjax_path = "mathjax/MathJax.js?config=TeX-AMS_SVG-full"
mathjax2_config = {"SVG": {"font": "TeX"}, "showMathMenu": False, "messageStyle": "none"}
# Pieces that pages include are no pages of their own: no "<no title>" pages, no search hits.
exclude_patterns = ["_build", "generated/**", "_examples/**", "_static_local/**"]
nitpicky = False
