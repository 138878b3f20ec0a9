// SPDX-License-Identifier: Apache-2.0
// pickle and copy.deepcopy of every block, through the block's snapshot (zelvo/retain.h): the
// copy continues bit for bit where the original was. The state is a tuple (snapshot, extras):
// the snapshot as bytes, and a dict of what the object holds besides its record (the schedule's
// duty cycles; see PickleExtras below for the hook).
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "binding.hpp"
#include "record_fields.hpp"

namespace zelvo::python {

// The three retain routines of a record, by its type.
template <class R>
struct RetainRoutines;
#define ZELVO_PICKLE_ROUTINES(X)                                                                   \
    template <>                                                                                    \
    struct RetainRoutines<struct X> {                                                              \
        static constexpr auto size = &X##SnapshotSize;                                             \
        static constexpr auto save = &X##Save;                                                     \
        static constexpr auto restore = &X##Restore;                                               \
    };
ZELVO_PYTHON_BLOCKS(ZELVO_PICKLE_ROUTINES)
#undef ZELVO_PICKLE_ROUTINES

// Raises ValueError for a status code of a refused save or restore.
[[noreturn]] void RaiseRetainStatus(const char* what, ZelvoDINT status);

// What an object holds besides its record, into the pickled state and back. A block whose Python
// object keeps more (e.g. its own cycle time) adds it here, under a key of its own.
template <class B>
py::dict PickleExtras(const B& block) {
    py::dict extras;
    if constexpr (requires { block.running; }) {
        // run() works on the record without the GIL: a snapshot now could be torn.
        if (block.running.load(std::memory_order_acquire)) {
            Raise(PyExc_RuntimeError, "the object is inside run() in another thread; wait for "
                                      "it before pickling or copying it");
        }
    }
    if constexpr (requires { block.cycle_us; }) {
        extras["cycle_time_us"] = block.cycle_us; // the object's own time base
    }
    if constexpr (requires { block.extras.duty; }) {
        extras["duty_cycles"] = py::bytes(reinterpret_cast<const char*>(block.extras.duty.data()),
                                          sizeof(block.extras.duty));
    }
    return extras;
}

template <class B>
void UnpickleExtras(B& block, const py::dict& extras) {
    if constexpr (requires { block.cycle_us; }) {
        if (extras.contains("cycle_time_us")) {
            const auto us = extras["cycle_time_us"].cast<long long>();
            if (us < 0 || us > 0xFFFFFFFFLL) {
                Raise(PyExc_ValueError, "the pickled cycle time is out of range");
            }
            block.cycle_us = static_cast<ZelvoUDINT>(us);
        }
    }
    if constexpr (requires { block.extras.duty; }) {
        if (extras.contains("duty_cycles")) {
            const std::string duty = extras["duty_cycles"].cast<std::string>();
            if (duty.size() != sizeof(block.extras.duty)) {
                Raise(PyExc_ValueError, "the pickled duty cycles have another length");
            }
            std::memcpy(block.extras.duty.data(), duty.data(), duty.size());
        }
    }
}

// __getstate__ and __setstate__ of the block class B (a fresh B is made by B() and restored).
template <class B, class R>
void BindPickle(py::class_<B>& cls) {
    using Routines = RetainRoutines<R>;
    cls.def(py::pickle(
        [](const B& block) {
            std::string snapshot(Routines::size(&block.record), '\0');
            const ZelvoDINT status =
                Routines::save(&block.record, snapshot.data(), snapshot.size(), nullptr);
            if (status != ZELVO_STATUS_OK) {
                RaiseRetainStatus("save", status);
            }
            return py::make_tuple(py::bytes(snapshot), PickleExtras(block));
        },
        [](const py::tuple& state) {
            if (state.size() != 2) {
                Raise(PyExc_ValueError, "a block's pickled state is (snapshot, extras)");
            }
            auto block = std::make_unique<B>();
            const std::string snapshot = state[0].cast<std::string>();
            const ZelvoDINT status =
                Routines::restore(&block->record, snapshot.data(), snapshot.size());
            if (status != ZELVO_STATUS_OK) {
                RaiseRetainStatus("restore", status);
            }
            UnpickleExtras(*block, state[1].cast<py::dict>());
            return block;
        }));
}

} // namespace zelvo::python
