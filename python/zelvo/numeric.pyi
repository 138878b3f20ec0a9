# SPDX-License-Identifier: Apache-2.0
# The numerical routines are typed by their docstrings (help(zelvo.numeric.BiLin)); to a type
# checker every name here is known and of any type.
from typing import Any

def __getattr__(name: str) -> Any: ...
