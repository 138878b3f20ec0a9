# SPDX-License-Identifier: Apache-2.0
import pytest

import zelvo


@pytest.fixture(autouse=True)
def cycle_10ms():
    """Every test starts at a 10 ms cycle time with no heap failure pending."""
    with zelvo.cycle_time(0.01):
        yield
    zelvo.heap_fail_next(0)
