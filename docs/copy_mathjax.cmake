# SPDX-License-Identifier: Apache-2.0
# Copies the part of MathJax 2 (FROM, Debian's libjs-mathjax) that the site's formulas need to TO:
# the loader, the combined TeX-to-SVG configuration, the TeX input with its extensions, the SVG
# output with the TeX fonts, the element jax and the English menus.
file(MAKE_DIRECTORY ${TO})
file(COPY ${FROM}/MathJax.js DESTINATION ${TO})
file(COPY ${FROM}/config/TeX-AMS_SVG-full.js DESTINATION ${TO}/config)
foreach(dir extensions jax/input/TeX jax/element jax/output/SVG/autoload jax/output/SVG/fonts/TeX
        localization/en)
  if(EXISTS ${FROM}/${dir})
    get_filename_component(parent ${TO}/${dir} DIRECTORY)
    file(COPY ${FROM}/${dir} DESTINATION ${parent})
  endif()
endforeach()
file(COPY ${FROM}/jax/output/SVG/jax.js ${FROM}/jax/output/SVG/config.js
     DESTINATION ${TO}/jax/output/SVG)
