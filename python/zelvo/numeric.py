# SPDX-License-Identifier: Apache-2.0
"""The library's free numerical routines on NumPy arrays (``zelvo.numeric.BiLin``, ...).

Coefficient order: every routine here takes and gives polynomial coefficients in ascending powers
(``c[0] + c[1] s + c[2] s^2 ...``, as in C++); scipy.signal and the blocks' transfer_function()
use descending powers, so pass ``c[::-1]`` to scipy (trailing zeros of ``c`` are leading zeros
there, which scipy accepts).
"""
from . import _zelvo

globals().update({name: value for name, value in vars(_zelvo.numeric).items()
                  if not name.startswith("__")})
__all__ = [name for name in vars(_zelvo.numeric) if not name.startswith("_")]
