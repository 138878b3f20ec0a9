# SPDX-License-Identifier: Apache-2.0
# Sphinx configuration of Zelvo's documentation site. The build (docs/CMakeLists.txt) copies the
# pages next to the generated tables and pictures and sets ZELVO_DOCS_XML and ZELVO_VERSION.
import os

project = "Zelvo"
author = "the Zelvo developers"
copyright = "2026, the Zelvo developers. Licensed under the Apache License 2.0"
version = release = os.environ.get("ZELVO_VERSION", "")
extensions = ["breathe"]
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
html_static_path = []
exclude_patterns = ["_build"]
nitpicky = False
