# SPDX-License-Identifier: Apache-2.0
"""pickle and copy.deepcopy of every block: the copy is an object of its own that continues bit
for bit where the original was (through the block's snapshot, zelvo/retain.h)."""
import copy
import pickle

import numpy as np
import pytest

import zelvo
from test_blocks import BLOCKS, MADE, random_inputs

COPIERS = {"pickle": lambda b: pickle.loads(pickle.dumps(b)), "deepcopy": copy.deepcopy}


def comparable(block):
    """The outputs of a block as bit patterns; addresses only as set or not (a copy has its own)."""
    values = {}
    for name in type(block)._outputs:
        value = getattr(block, name)
        if name in ("SystemReference", "OutArray"):
            value = value != 0
        values[name] = np.asarray(value).tobytes() if isinstance(value, float) else repr(value)
    if hasattr(block, "outputs"):
        values["outputs"] = block.outputs.tobytes()
    return values


def made(name):
    if name == "PWMSchedule":
        block = zelvo.PWMSchedule(Period=0.2, MinPulseWidth=0.02, ChannelCount=9)
        block.duty_cycles = np.linspace(5, 95, 9)
        return block
    return MADE.get(name, getattr(zelvo, name))()


@pytest.mark.parametrize("how", COPIERS)
@pytest.mark.parametrize("name", BLOCKS + ["PWMSchedule"])
def test_copy_continues_bit_for_bit(name, how):
    block = made(name)
    n = 1600
    inputs = random_inputs(block, n)
    for i in range(n // 2):
        block(**{k: v[i].item() for k, v in inputs.items()})
    twin = COPIERS[how](block)
    assert twin is not block and type(twin) is type(block)
    assert comparable(twin) == comparable(block)
    if name == "PWMSchedule":  # the duty cycles are the object's own, copied with it
        np.testing.assert_array_equal(twin.duty_cycles, block.duty_cycles)
        block.duty_cycles = np.linspace(90, 10, 9)
        twin.duty_cycles = np.linspace(90, 10, 9)
    for i in range(n // 2, n):
        step = {k: v[i].item() for k, v in inputs.items()}
        block(**step)
        twin(**step)
        assert comparable(twin) == comparable(block), f"call {i}"


def test_unpickling_refuses_a_damaged_state():
    pid = made("PID")
    pid(Enable=True)
    snapshot, extras = pid.__getstate__()
    damaged = bytearray(snapshot)
    damaged[30] ^= 1
    with pytest.raises(ValueError, match="ZELVO_E_RETAIN_CRC"):
        pickle.loads(pickle.dumps(pid).replace(snapshot, bytes(damaged)))
    with pytest.raises(ValueError, match="ZELVO_E_RETAIN_BLOCK"):
        zelvo.PT1.__new__(zelvo.PT1).__setstate__((snapshot, extras))


@pytest.mark.parametrize("how", COPIERS)
def test_a_copy_keeps_the_objects_own_cycle_time(how):
    """A copy made in another time base (a pool worker's, say) runs at the original's."""
    pt1 = zelvo.PT1(cycle_time=0.25, Gain=1.0, TimeConstant=2.0, Enable=True)
    pt1(In=1.0)
    with zelvo.cycle_time(0.001):
        twin = COPIERS[how](pt1)
    assert twin.cycle_time == 0.25
    for _ in range(20):
        assert twin(In=1.0) == pt1(In=1.0)
