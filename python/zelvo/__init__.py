# SPDX-License-Identifier: Apache-2.0
"""Zelvo's control function blocks from Python: the same code and the same numbers as on the
controller.

Every block is a class named as the block without its prefix (``zelvo.PID``, ``zelvo.PT2``, ...).
An object owns one zero-initialised instance record at a fixed address; its attributes are the
record's fields with the header's names, keyword arguments of the constructor set input fields,
calling the object runs one task cycle and ``run(**inputs)`` runs many cycles over NumPy arrays
in C++.

Each object owns its time base, ``cycle_time`` in seconds: the ``cycle_time=`` keyword when it is
built, else the calling thread's ``with zelvo.cycle_time(...)``, else the process-wide
``zelvo.set_cycle_time(...)``, else 10 ms (with a warning). Every call and ``run()`` of the
object uses it, in whatever thread or process the object runs.
"""
import contextlib
import enum
import inspect

from . import _zelvo
from ._zelvo import (  # noqa: F401  (the package's interface)
    __version__,
    get_cycle_time,
    heap_fail_after,
    heap_fail_next,
    heap_reset_stats,
    heap_stats,
    set_cycle_time,
)
from . import numeric, sim  # noqa: F401

__license__ = "Apache-2.0"
__all__ = ["Status", "set_cycle_time", "get_cycle_time", "cycle_time", "heap_fail_next",
           "heap_fail_after", "heap_stats", "heap_reset_stats", "numeric", "sim"]


class _StatusBase(enum.IntEnum):
    """Members print as the header's constant names; hex() gives the header's value."""

    def __str__(self):
        return self.name

    def __repr__(self):
        return f"<Status.{self.name}: 0x{self.value:08X}>"

    @classmethod
    def _missing_(cls, value):
        # StatusID is a signed DINT in the record: its negative value names the same code.
        if isinstance(value, int) and -2**31 <= value < 0:
            return cls._value2member_map_.get(value & 0xFFFFFFFF)
        return None

    @property
    def meaning(self):
        """what the code means: the header's text beside the constant"""
        return _MEANINGS.get(self.value, "no status code of the library")


_MEANINGS = {0: "no status"}
for _code, _name, _meaning in _zelvo.status_table():
    _MEANINGS[_code] = _meaning
Status = _StatusBase("Status", [("ZELVO_STATUS_OK", 0)]
                     + [(name, code) for code, name, _ in _zelvo.status_table()],
                     module=__name__, qualname="Status")
Status.__doc__ = ("The library's status codes, an IntEnum over the unsigned 32-bit values: the "
                  "header's constant names, the value of StatusID (Status(0xC0F00006), "
                  "Status(block.StatusID) alike) and .meaning, the header's text.")


class cycle_time(contextlib.ContextDecorator):
    """Blocks built in this thread inside the ``with`` take a cycle time of `seconds`; the
    process-wide default (zelvo.set_cycle_time) is left as it was. Usable as a decorator."""

    def __init__(self, seconds: float):
        self._us = _zelvo._cycle_time_us(seconds)  # checked here, as set_cycle_time checks
        self._before: list[int] = []

    def __enter__(self):
        self._before.append(_zelvo._thread_cycle_time_us())
        _zelvo._set_thread_cycle_time_us(self._us)
        return self

    def __exit__(self, *exc):
        _zelvo._set_thread_cycle_time_us(self._before.pop())
        return False


def _status(self):
    """StatusID as a zelvo.Status; a value that is no code of the library is given as a Status
    outside the members, named by its hexadecimal value."""
    try:
        return Status(self.StatusID)
    except ValueError:
        value = self.StatusID & 0xFFFFFFFF
        unknown = int.__new__(Status, value)
        unknown._name_, unknown._value_ = f"0x{value:08X}", value
        return unknown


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
    return (f"zelvo.{cls.__name__}({inputs}; {outputs}; status={self.status.name}; "
            f"cycle_time={self.cycle_time!r})")


def _record_repr(self):
    return "zelvo." + _value_repr(self)


class _Signature:
    """inspect.signature of a class: its keywords; of a block object: those of a call."""

    def __init__(self, build, call=None):
        self.build, self.call = build, call

    def __get__(self, obj, cls=None):
        return self.build if obj is None or self.call is None else self.call


def _keywords(names, first=()):
    return inspect.Signature([*first, *(inspect.Parameter(n, inspect.Parameter.KEYWORD_ONLY,
                                                          default=None) for n in names)])


__all__ += ["PIDParameters"]
for _name in dir(_zelvo):
    _cls = getattr(_zelvo, _name)
    if isinstance(_cls, type) and hasattr(_cls, "_fields"):
        _cls.__module__ = __name__
        if hasattr(_cls, "run"):
            _cls.status = property(_status)
            _cls.__repr__ = _block_repr
            _cls.__signature__ = _Signature(_keywords(("cycle_time", *_cls._inputs)),
                                            _keywords(_cls._inputs))
            __all__.append(_name)
        else:
            _cls.__repr__ = _record_repr
            _cls.__signature__ = _Signature(_keywords(_cls._fields))
        globals()[_name] = _cls
del _name, _cls, _code, _meaning
