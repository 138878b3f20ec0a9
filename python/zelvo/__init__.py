# SPDX-License-Identifier: Apache-2.0
"""Zelvo's control function blocks from Python: the same code and the same numbers as on the
controller.

Every block is a class named as the block without its prefix (``zelvo.PID``, ``zelvo.PT2``, ...).
An object owns one zero-initialised instance record at a fixed address; its attributes are the
record's fields with the header's names, keyword arguments of the constructor set input fields,
calling the object runs one task cycle and ``run(**inputs)`` runs many cycles over NumPy arrays
in C++. The cycle time that blocks see is the calling thread's (``set_cycle_time``,
``cycle_time``), as a task's on the controller.
"""
import contextlib
import enum

from . import _zelvo
from ._zelvo import (  # noqa: F401  (the package's interface)
    get_cycle_time,
    heap_fail_after,
    heap_fail_next,
    heap_reset_stats,
    heap_stats,
    numeric,
    set_cycle_time,
)
from . import sim  # noqa: F401

__license__ = "Apache-2.0"
__all__ = ["Status", "set_cycle_time", "get_cycle_time", "cycle_time", "heap_fail_next",
           "heap_fail_after", "heap_stats", "heap_reset_stats", "numeric", "sim"]


def _status_enum():
    table = _zelvo.status_table()
    meanings = {0: "no status"}
    members = [("ZELVO_STATUS_OK", 0)]
    for code, name, meaning in table:
        members.append((name, code))
        meanings[code] = meaning
    status = enum.IntEnum("Status", members, module=__name__)
    status.__doc__ = ("The library's status codes: the header's constant names, the value of "
                      "StatusID, and .meaning, the header's text.")
    status.meaning = property(lambda self: meanings[self.value], doc="what the code means")
    return status


Status = _status_enum()


@contextlib.contextmanager
def cycle_time(seconds):
    """Blocks called from this thread see a cycle time of `seconds` inside the block."""
    before = _zelvo._cycle_time_us()
    set_cycle_time(seconds)
    try:
        yield
    finally:
        _zelvo._set_cycle_time_us(before)


def _status(self):
    """StatusID as a member of zelvo.Status (a plain int for a value that is no code)."""
    try:
        return Status(self.StatusID)
    except ValueError:
        return self.StatusID


def _value_repr(value):
    if hasattr(type(value), "_fields") and not hasattr(type(value), "run"):
        inner = ", ".join(f"{n}={getattr(value, n)!r}" for n in type(value)._fields)
        return f"{type(value).__name__}({inner})"
    return repr(value)


def _block_repr(self):
    cls = type(self)
    inputs = ", ".join(f"{n}={_value_repr(getattr(self, n))}" for n in cls._inputs)
    outputs = ", ".join(f"{n}={_value_repr(getattr(self, n))}" for n in cls._outputs
                        if n != "StatusID")
    status = self.status
    status = status.name if isinstance(status, Status) else hex(status & 0xFFFFFFFF)
    return f"zelvo.{cls.__name__}({inputs}; {outputs}; status={status})"


def _record_repr(self):
    return "zelvo." + _value_repr(self)


__all__ += ["PIDParameters"]
for _name in dir(_zelvo):
    _cls = getattr(_zelvo, _name)
    if isinstance(_cls, type) and hasattr(_cls, "_fields"):
        _cls.__module__ = __name__
        if hasattr(_cls, "run"):
            _cls.status = property(_status)
            _cls.__repr__ = _block_repr
            __all__.append(_name)
        else:
            _cls.__repr__ = _record_repr
        globals()[_name] = _cls
del _name, _cls
