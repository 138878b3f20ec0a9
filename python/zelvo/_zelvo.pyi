# SPDX-License-Identifier: Apache-2.0
# The compiled module; the package's public names are typed in __init__.pyi.
from typing import Any

def __getattr__(name: str) -> Any: ...
