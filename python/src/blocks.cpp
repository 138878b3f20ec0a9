// SPDX-License-Identifier: Apache-2.0
// Every block as a Python class: one zero-initialised instance record per object, at a fixed
// address for the object's life, its fields as attributes (from the generated field tables),
// one task cycle per call and whole runs over NumPy arrays in C++.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "binding.hpp"
#include "pickle.hpp"
#include "cycle_time.hpp"
#include "record_fields.hpp"

namespace zelvo::python {
namespace {

using namespace pybind11::literals;

// Channels of a PWM schedule: the most the block accepts.
constexpr std::size_t kScheduleChannels = 500;

// Strips the library prefix for the Python side: "ZelvoPT2" becomes "PT2", while "SysRefPara"
// comes back unchanged. Searching with rfind from position 0 matches the prefix at the very start
// or not at all, so a "Zelvo" further inside a name is kept.
std::string PythonName(const char* name) {
    std::string s(name);
    return s.rfind("Zelvo", 0) == 0 ? s.substr(5) : s;
}

// True for fields that hold one number. Address, Array, Record and RecordArray fields are not
// scalar, which keeps them out of run()'s field inputs, out of MainOutput and out of the records
// that pickle as plain values.
template <class F>
constexpr bool IsScalar() {
    return F::kind == Kind::Bool || F::kind == Kind::Int || F::kind == Kind::Real ||
           F::kind == Kind::Enum;
}

// Picks the type name shown in docs and error messages. The kind is tested before the C type, so a
// BOOL, an enumeration or an address is named for what it means, whatever integer type stores it.
// Only numbers are told apart by T, and whatever is left over is an array.
template <class T, Kind K>
const char* TypeName() {
    if constexpr (K == Kind::Bool) {
        return "BOOL";
    } else if constexpr (K == Kind::Enum) {
        return "32-bit enumeration";
    } else if constexpr (K == Kind::Address) {
        return "address";
    } else if constexpr (std::is_same_v<T, ZelvoREAL>) {
        return "REAL";
    } else if constexpr (std::is_same_v<T, ZelvoLREAL>) {
        return "LREAL";
    } else if constexpr (std::is_same_v<T, ZelvoSINT>) {
        return "SINT";
    } else if constexpr (std::is_same_v<T, ZelvoUSINT>) {
        return "USINT";
    } else if constexpr (std::is_same_v<T, ZelvoINT>) {
        return "INT";
    } else if constexpr (std::is_same_v<T, ZelvoUINT>) {
        return "UINT";
    } else if constexpr (std::is_same_v<T, ZelvoDINT>) {
        return "DINT";
    } else if constexpr (std::is_same_v<T, ZelvoUDINT>) {
        return "UDINT";
    } else {
        return "array";
    }
}

std::string TypeOf(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// NumPy's own bool is not a subclass of Python's bool, so it needs a test of its own. The numbers'
// converters use this to refuse truth values, and ToBool uses it to accept them.
bool IsBoolLike(py::handle value) {
    // Looked up on the first call and kept in a static. The reference is released on purpose: the
    // static is then a bare pointer, and no Python reference is dropped when statics are destroyed
    // after the interpreter has ended.
    static PyObject* numpy_bool =
        py::object(py::module_::import("numpy").attr("bool_")).release().ptr();
    return PyBool_Check(value.ptr()) || PyObject_IsInstance(value.ptr(), numpy_bool) == 1;
}

// The field a value is for, named in messages only (no string is built on the way to a write).
struct What {
    const char* record;
    const char* field;
};

// Lets callers write what + " is a ..." and get, for example, "ZelvoPT2.Gain is a ...". The
// strings are joined here, and callers come here on the way to a Raise, so an accepted write pays
// nothing for its message.
std::string operator+(const What& what, const std::string& text) {
    return std::string(what.record) + "." + what.field + text;
}

// Python's True and False are settled by identity, and a NumPy bool by its truth value. Everything
// else is refused, the integers 0 and 1 included, so a number passed to the wrong field shows up
// as a TypeError.
bool ToBool(py::handle value, const What& what) {
    if (PyBool_Check(value.ptr()) != 0) {
        return value.ptr() == Py_True;
    }
    if (!IsBoolLike(value)) {
        Raise(PyExc_TypeError, what + " is a BOOL: True or False, not " + TypeOf(value));
    }
    return PyObject_IsTrue(value.ptr()) == 1;
}

// Converts to the integer type T with a range check instead of a silent cut: 200 for a signed
// 8-bit T raises OverflowError "from -128 to 127". Both limits are cast to long long for the
// comparison, so T must be a type whose whole range fits in long long.
template <class T>
T ToInt(py::handle value, const What& what, const char* type) {
    // A Python bool is an int as far as __index__ goes, so it has to be turned away explicitly. A
    // float has no __index__ and is refused here too, even 3.0, while NumPy integers have one and
    // pass.
    if (IsBoolLike(value) || PyIndex_Check(value.ptr()) == 0) {
        Raise(PyExc_TypeError, what + " is a " + type + ": a whole number, not " + TypeOf(value));
    }
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    // -1 is both a valid value and the error mark, so PyErr_Occurred decides between them. A
    // number too large for long long raises nothing by itself: it sets overflow to 1 or -1, which
    // the range check below must look at before it can rely on v.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    using Limits = std::numeric_limits<T>;
    if (overflow != 0 || v < static_cast<long long>(Limits::min()) ||
        v > static_cast<long long>(Limits::max())) {
        Raise(PyExc_OverflowError, what + " is a " + type + ": from " +
                                       std::to_string(static_cast<long long>(Limits::min())) +
                                       " to " +
                                       std::to_string(static_cast<long long>(Limits::max())));
    }
    return static_cast<T>(v);
}

// Takes any real number. An exact Python float goes the short way; integers, NumPy scalars and
// other types with __float__ go through PyFloat_AsDouble. Bools and complex numbers are refused
// although Python counts them as numbers.
template <class T>
T ToReal(py::handle value, const What& what, const char* type) {
    if (PyFloat_CheckExact(value.ptr()) != 0) {
        // A double beyond the REAL range becomes an infinity, as the conversion does in C.
        return static_cast<T>(PyFloat_AS_DOUBLE(value.ptr()));
    }
    if (IsBoolLike(value) || PyNumber_Check(value.ptr()) == 0 || PyComplex_Check(value.ptr())) {
        Raise(PyExc_TypeError, what + " is a " + type + ": a number, not " + TypeOf(value));
    }
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred() != nullptr) {
        // Some objects pass PyNumber_Check and still cannot become one float, for example a NumPy
        // array of several elements. Their TypeError is replaced by one that names the field.
        // Other errors, such as the OverflowError for a huge integer, go on as they are.
        if (PyErr_ExceptionMatches(PyExc_TypeError) != 0) {
            PyErr_Clear();
            Raise(PyExc_TypeError, what + " is a " + type + ": a number, not " + TypeOf(value));
        }
        throw py::error_already_set();
    }
    // A double beyond the REAL range becomes an infinity, as the conversion does in C.
    return static_cast<T>(d);
}

// ---- Views of the shared records held inside an instance record ----

// A record inside another object's memory (owner keeps it alive), or one of its own.
template <class S>
struct View {
    py::object owner;
    S* ptr = nullptr;
    bool writable = false;
    std::shared_ptr<S> own;
    const std::atomic<bool>* running = nullptr; // the holding block's, while in run()
};

// A block's record is its run()'s alone while the run goes on without the GIL.
inline void RefuseWhileRunning(const std::atomic<bool>* running, const char* record) {
    // The acquire load pairs with the release store that ends run(), so a thread that sees false
    // also sees the record as the last cycle left it. A record of its own has no flag and passes.
    if (running != nullptr && running->load(std::memory_order_acquire)) {
        Raise(PyExc_RuntimeError, std::string(record) +
                                      ": the object is inside run() in another thread; wait for "
                                      "it, or give each thread its own object");
    }
}

// Where field access starts: the object's record, and whether inherited fields are writable.
template <class Obj>
struct Access;

// Access for a view: writability and the running flag were fixed when the view was made. It owns
// no array that an address field could point at, so through a view such a field takes 0 and
// nothing else.
template <class S>
struct Access<View<S>> {
    static S& Record(View<S>& v) { return *v.ptr; }
    static bool InheritedWritable(const View<S>& v) { return v.writable; }
    static const void* OwnedAddress(const View<S>&) { return nullptr; }
    static const std::atomic<bool>* Running(const View<S>& v) { return v.running; }
};

// Pointers to members of different types cannot be compared with ==, so the types are compared
// first and the values only when that compiles.
template <auto A, auto B>
constexpr bool SameMember() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
        return A == B;
    } else {
        return false;
    }
}

// InUse is singled out because it belongs to the consumer: GetField and SetField go through an
// atomic for it, and it can be written even in a view that is otherwise read-only.
template <class F>
constexpr bool IsInUse() {
    return SameMember<F::member, &SysRefPara::InUse>();
}

// Decides at compile time where it can. An input is writable, an output or internal field is not,
// and an inherited field follows the object that holds it: a nested record reached through an
// input can be changed, one reached through an output cannot.
template <class Obj, class F>
bool Writable(const Obj& obj) {
    if constexpr (IsInUse<F>()) {
        return true; // the consumer's own field
    } else if constexpr (F::role == Role::Inherited) {
        return Access<Obj>::InheritedWritable(obj);
    } else {
        return F::role == Role::Input;
    }
}

template <class S>
py::object MakeView(py::object owner, S& record, bool writable, const std::atomic<bool>* running);

// Turns one field into a Python object. Scalars and arrays come back as values; records come back
// as views that hold self as their owner. A view of a view therefore holds the outer view, which
// in turn holds the block, and the memory lives as long as the innermost view does.
template <class F, class R>
py::object GetField(R& rec, py::handle self, bool writable, const std::atomic<bool>* running) {
    auto& value = rec.*F::member;
    using T = typename F::Type;
    if constexpr (IsInUse<F>()) {
        return py::int_(std::atomic_ref<ZelvoDINT>(value).load());
    } else if constexpr (F::kind == Kind::Bool) {
        return py::bool_(value != 0);
    } else if constexpr (F::kind == Kind::Int) {
        return py::int_(value);
    } else if constexpr (F::kind == Kind::Enum) {
        return py::int_(static_cast<ZelvoDINT>(value));
    } else if constexpr (F::kind == Kind::Real) {
        return py::float_(static_cast<double>(value));
    } else if constexpr (F::kind == Kind::Address) {
        return py::int_(static_cast<std::uint64_t>(value));
    } else if constexpr (F::kind == Kind::Array) {
        using E = std::remove_all_extents_t<T>;
        // Without a base object pybind11 copies the elements, so the caller gets a snapshot.
        // Writing to the returned array does not reach the record.
        return py::array_t<E>(static_cast<py::ssize_t>(std::extent_v<T>), &value[0]);
    } else if constexpr (F::kind == Kind::RecordArray) {
        // A list of views of the elements, each writable as the field is.
        py::list views;
        for (auto& element : value) {
            views.append(MakeView<std::remove_all_extents_t<T>>(
                py::reinterpret_borrow<py::object>(self), element, writable, running));
        }
        return views;
    } else {
        return MakeView<T>(py::reinterpret_borrow<py::object>(self), value, writable, running);
    }
}

template <class S>
void SetByName(S& rec, const std::string& name, py::handle value, bool writable);

// The one way by which a Python value reaches a field; attributes, keywords and nested dicts all
// end here. It trusts the caller's writable, raises with the record's and field's names, and
// converts the value before storing it, so a refused value leaves the field as it was.
template <class F, class R>
void SetField(const F& f, R& rec, py::handle value, bool writable, const void* owned_address) {
    using T = typename F::Type;
    const What what{RecordInfo<R>::name, f.name};
    if (!writable) {
        Raise(PyExc_AttributeError, what + " is written by the block; it cannot be set");
    }
    auto& field = rec.*F::member;
    if constexpr (IsInUse<F>()) {
        std::atomic_ref<ZelvoDINT>(field).store(ToInt<ZelvoDINT>(value, what, "DINT"));
    } else if constexpr (F::kind == Kind::Bool) {
        field = ToBool(value, what) ? ZELVO_TRUE : ZELVO_FALSE;
    } else if constexpr (F::kind == Kind::Int) {
        field = ToInt<T>(value, what, TypeName<T, F::kind>());
    } else if constexpr (F::kind == Kind::Enum) {
        field = static_cast<T>(ToInt<ZelvoDINT>(value, what, "32-bit enumeration"));
    } else if constexpr (F::kind == Kind::Real) {
        field = ToReal<T>(value, what, TypeName<T, F::kind>());
    } else if constexpr (F::kind == Kind::Address) {
        // Only addresses that stay valid: 0, or the memory the object owns for this field.
        const auto address = ToInt<std::int64_t>(value, what, "address");
        const auto owned =
            static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(owned_address));
        // With no owned array, owned is 0 and the first half of the bracket leaves 0 as the only
        // accepted address. Otherwise the address must match exactly; one that points into the
        // middle of the array is refused.
        if (address != 0 && (owned == 0 || address != owned)) {
            Raise(PyExc_ValueError, what + " takes 0 or the address of the object's own array (" +
                                        std::to_string(owned) +
                                        "), so that the block reads no foreign memory");
        }
        field = static_cast<ZelvoADDRESS>(address);
    } else if constexpr (F::kind == Kind::Array) {
        Raise(PyExc_AttributeError, what + " is an array kept by the block; it cannot be set");
    } else if constexpr (F::kind == Kind::RecordArray) {
        // The leading elements from a sequence of records or dicts of their fields, the others
        // as they are; nothing is written unless every element is accepted.
        using E = std::remove_all_extents_t<T>;
        constexpr std::size_t n = std::extent_v<T>;
        // A str is a sequence to Python, so it is excluded by name. A shorter sequence is fine:
        // with two items for an array of four, elements 2 and 3 keep their values. An empty one
        // changes nothing.
        if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
            py::len(value) > n) {
            Raise(PyExc_TypeError, what + " takes a sequence of at most " + std::to_string(n) +
                                       " " + RecordInfo<E>::name + " (or dicts of their fields)");
        }
        T copy;
        // The working copy starts from the current elements and not from zero. That is what keeps
        // the elements beyond the sequence, and also the fields that an item's dict does not
        // mention.
        std::copy(std::begin(field), std::end(field), std::begin(copy));
        const auto items = py::reinterpret_borrow<py::sequence>(value);
        for (std::size_t i = 0; i < py::len(items); ++i) {
            const py::object item = items[i];
            if (py::isinstance<View<E>>(item)) {
                copy[i] = *item.cast<View<E>&>().ptr;
            } else if (PyDict_Check(item.ptr()) != 0) {
                for (auto entry : py::reinterpret_borrow<py::dict>(item)) {
                    // Passes true because the check on the array field itself has already
                    // succeeded. SetByName still refuses fields of the element that are outputs or
                    // internal.
                    SetByName(copy[i], py::str(entry.first), entry.second, true);
                }
            } else {
                Raise(PyExc_TypeError, what + "[" + std::to_string(i) + "] is a " +
                                           RecordInfo<E>::name + ": one of its type or a dict " +
                                           "of its fields, not " + TypeOf(item));
            }
        }
        std::copy(std::begin(copy), std::end(copy), std::begin(field));
    } else {
        // A whole shared record: from another one of its type, or from a mapping of its fields;
        // nothing is written unless every field is accepted.
        T copy = field;
        if (py::isinstance<View<T>>(value)) {
            copy = *value.cast<View<T>&>().ptr;
        } else if (PyDict_Check(value.ptr()) != 0) {
            for (auto item : py::reinterpret_borrow<py::dict>(value)) {
                SetByName(copy, py::str(item.first), item.second, true);
            }
        } else {
            Raise(PyExc_TypeError, what + " is a " + RecordInfo<T>::name + ": one of its type " +
                                       "or a dict of its fields, not " + TypeOf(value));
        }
        field = copy;
    }
}

// Looks a field up by its name at run time and hands it to SetField, which may come back here for
// a nested dict. It passes no owned address, so an address field inside a nested record can be set
// to 0 and to nothing else.
template <class S>
void SetByName(S& rec, const std::string& name, py::handle value, bool writable) {
    bool found = false;
    ForEachField<S>([&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        // ForEachField visits every field and cannot be left early, so found also serves to skip
        // the name comparison once the field has been handled.
        if (!found && name == f.name) {
            found = true;
            const bool w =
                IsInUse<F>() || (F::role == Role::Inherited ? writable : F::role == Role::Input);
            SetField(f, rec, value, w, nullptr);
        }
    });
    if (!found) {
        Raise(PyExc_TypeError, std::string(RecordInfo<S>::name) + " has no field '" + name + "'");
    }
}

// Creates one Python property per field and the tuples _fields, _inputs and _outputs. Obj is what
// Python holds, a block or a view, and R is the record inside it; Access bridges the two, so
// blocks and records share this code.
template <class Obj, class R>
void BindFields(py::class_<Obj>& cls) {
    py::list names, inputs, outputs;
    ForEachField<R>([&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        using T = typename F::Type;
        const char* role = F::role == Role::Input      ? "input"
                           : F::role == Role::Output   ? "output"
                           : F::role == Role::Internal ? "internal"
                                                       : "field";
        std::string type;
        if constexpr (F::kind == Kind::Record) {
            type = RecordInfo<T>::name;
        } else if constexpr (F::kind == Kind::RecordArray) {
            type = std::string(RecordInfo<std::remove_all_extents_t<T>>::name) + "[" +
                   std::to_string(std::extent_v<T>) + "]";
        } else {
            type = TypeName<T, F::kind>();
        }
        const std::string doc = std::string(role) + ", " + type + ": " + f.doc;
        cls.def_property(
            f.name,
            [](py::object self) {
                Obj& obj = self.cast<Obj&>();
                RefuseWhileRunning(Access<Obj>::Running(obj), RecordInfo<R>::name);
                return GetField<F>(Access<Obj>::Record(obj), self, Writable<Obj, F>(obj),
                                   Access<Obj>::Running(obj));
            },
            [f](Obj& obj, py::handle value) {
                RefuseWhileRunning(Access<Obj>::Running(obj), RecordInfo<R>::name);
                SetField(f, Access<Obj>::Record(obj), value, Writable<Obj, F>(obj),
                         Access<Obj>::OwnedAddress(obj));
            },
            doc.c_str());
        names.append(f.name);
        if (F::role == Role::Input) {
            inputs.append(f.name);
        } else if (F::role == Role::Output) {
            outputs.append(f.name);
        }
    });
    cls.attr("_fields") = py::tuple(names);
    cls.attr("_inputs") = py::tuple(inputs);
    cls.attr("_outputs") = py::tuple(outputs);
}

// The caller must pass an owner whose memory contains record; nothing here can check that. The
// running flag is handed down, so a view taken before run() starts is refused during it, just as
// the block itself is.
template <class S>
py::object MakeView(py::object owner, S& record, bool writable, const std::atomic<bool>* running) {
    View<S> v;
    v.owner = std::move(owner);
    v.ptr = &record;
    v.writable = writable;
    v.running = running;
    return py::cast(std::move(v));
}

// Sets fields from keyword arguments, one at a time and in the order given. If one is refused,
// those before it are already written: a constructor throws the object away in that case, while a
// call on a block leaves them set and does not run the cycle.
template <class Obj>
void ApplyKeywords(Obj& obj, const py::dict& kwargs, const std::string& owner) {
    for (auto item : kwargs) {
        // Compares the string's cached UTF-8 form with strcmp, so that a call on the hot path
        // builds no std::string for a keyword. A null result means that Python has already set an
        // error.
        const char* name = PyUnicode_AsUTF8(item.first.ptr());
        if (name == nullptr) {
            throw py::error_already_set();
        }
        bool found = false;
        ForEachField<std::remove_reference_t<decltype(Access<Obj>::Record(obj))>>(
            [&](const auto& f) {
                using F = std::decay_t<decltype(f)>;
                if (!found && std::strcmp(name, f.name) == 0) {
                    found = true;
                    SetField(f, Access<Obj>::Record(obj), item.second, Writable<Obj, F>(obj),
                             Access<Obj>::OwnedAddress(obj));
                }
            });
        if (!found) {
            Raise(PyExc_TypeError, owner + "() got an unexpected keyword argument '" + name + "'");
        }
    }
}

// The names of a record's fields of one role (all of them for none), for messages.
template <class R>
std::string FieldNames(std::optional<Role> role) {
    std::string names;
    ForEachField<R>([&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if (!role || F::role == *role) {
            names += (names.empty() ? "" : ", ") + std::string(f.name);
        }
    });
    return names;
}

// Positional arguments name no field: the one-line answer says how to call.
// The message is built only when there is something to refuse: a call is on the hot path.
template <class Message>
void RefusePositional(const py::args& args, Message&& message) {
    if (!args.empty()) {
        // The closing bracket is added here. Each caller's message must therefore end inside an
        // open "(", as in "PT2() takes keyword arguments only (its fields: ...".
        Raise(PyExc_TypeError, message() + ")");
    }
}

// A record of numbers alone, with nothing that points anywhere: a plain value that pickles.
template <class S>
constexpr bool IsPlainRecord() {
    bool plain = true;
    // One field that is an address, an array or a nested record is enough to make the answer
    // false, and BindRecord then defines no __reduce__ for the type.
    ForEachField<S>([&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        plain = plain && IsScalar<F>();
    });
    return plain;
}

template <class S>
View<S> OwnRecord(const py::dict& fields, const std::string& name) {
    View<S> v;
    // make_shared with empty brackets value-initialises the record, which is where the promised
    // zeros come from. ApplyKeywords then writes the given fields over them.
    v.own = std::make_shared<S>();
    v.ptr = v.own.get();
    v.writable = true;
    ApplyKeywords(v, fields, name);
    return v;
}

// Registers View<S> as the Python class of a record. Objects built from Python own their record,
// and those that MakeView hands out point into a block, yet both are the same class, so either can
// be assigned to a field of that type.
template <class S>
void BindRecord(py::module_& m) {
    using V = View<S>;
    const std::string name = PythonName(RecordInfo<S>::name);
    py::class_<V> cls(m, name.c_str(), RecordInfo<S>::doc);
    cls.def(py::init([name](const py::args& args, const py::kwargs& kwargs) {
                RefusePositional(args, [&] {
                    return name + "() takes keyword arguments only (its fields: " +
                           FieldNames<S>(std::nullopt);
                });
                return OwnRecord<S>(kwargs, name);
            }),
            "A record of its own, all fields 0 unless given as keywords.");
    if constexpr (IsPlainRecord<S>()) {
        // Pickled and copied as its fields by name, so that a copy is a record of its own and
        // a pickle stays readable when fields are added; REAL values go through exactly. Built
        // again as the class called with them (functools.partial), for every pickle protocol.
        cls.def("__reduce__", [](py::object self) {
            const V& v = self.cast<const V&>();
            RefuseWhileRunning(v.running, RecordInfo<S>::name);
            py::dict state;
            ForEachField<S>([&](const auto& f) {
                using F = std::decay_t<decltype(f)>;
                // None as the owner and a null flag are enough here: this branch exists for
                // records of scalars alone, and GetField uses those two arguments just for arrays
                // of records and nested records.
                state[f.name] = GetField<F>(*v.ptr, py::none(), false, nullptr);
            });
            py::object partial = py::module_::import("functools").attr("partial");
            return py::make_tuple(partial(py::type::handle_of(self), **state), py::tuple());
        });
    }
    BindFields<V, S>(cls);
    // Comparing bytes has effects that == on numbers does not: 0.0 and -0.0 count as different,
    // and a NaN equals another with the same bits. An object of another type compares as False and
    // raises nothing.
    cls.def("__eq__", [](const V& a, py::handle b) {
        // Bit for bit, as the blocks compare nothing else.
        return py::isinstance<V>(b) && std::memcmp(a.ptr, b.cast<V&>().ptr, sizeof(S)) == 0;
    });
    // Records are mutable and compare by content, so a hash could change while one is a dictionary
    // key. None makes hash() raise TypeError.
    cls.attr("__hash__") = py::none();
}

// ---- Blocks ----

template <class R>
struct Extras {};

template <>
struct Extras<struct ZelvoPWMSchedule> {
    // The duty cycles that DutyCycleArray points at; fixed for the object's life.
    alignas(64) std::array<ZelvoREAL, kScheduleChannels> duty{};
};

// Detected by the fields a record has, not by a list of names: a block that carries both
// SysRefPara and SystemReference gets transfer_function() and has InUse cleared before its last
// cycle.
template <class R>
concept HasRecordForConsumers = requires(R r) {
    r.SysRefPara;
    r.SystemReference;
};

template <class R>
concept HasEnable = requires(R r) {
    r.Enable;
};

// What a Python block object holds: the record, any memory the record points at, the time base and
// the running flag. Entry is a template argument, so each block type calls its routine directly
// and two types with different entries cannot be mixed up.
template <class R, void (*Entry)(R*)>
struct Block {
    R record{};
    Extras<R> extras;
    // The object's time base, whole microseconds as the runtime reports them; every call and
    // run() of the object runs with it, in whatever thread. A pickling hook carries this one
    // member beside the record's snapshot (__getstate__ reads it, __setstate__ writes it back).
    ZelvoUDINT cycle_us = 10000;
    // True while run() works on the record without the GIL.
    std::atomic<bool> running{false};

    // One task cycle of the block at the object's cycle time.
    void Cycle() {
        // The time base is set before each call and not once per object, since objects with
        // different cycle times may be called in turn on the same thread.
        RunAsTask(cycle_us);
        Entry(&record);
    }

    Block() {
        if constexpr (std::is_same_v<R, struct ZelvoPWMSchedule>) {
            // Makes the address field valid from the start. It is the same address that
            // OwnedAddress returns, so Python may set the field to 0 and later put this value
            // back.
            record.DutyCycleArray = reinterpret_cast<ZelvoADDRESS>(extras.duty.data());
        }
    }
    // A copy would carry a DutyCycleArray that still points at the other object's array, and views
    // and feeds hold raw pointers into the record. Deleting the copy operations also leaves the
    // class without a move, so a block stays where it was created.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // The block is switched off before its record goes, so that its heap memory is released
    // (a record held by a consumer is let go first: the object is its only consumer left).
    ~Block() {
        if constexpr (HasRecordForConsumers<R>) {
            std::atomic_ref<ZelvoDINT>(record.SysRefPara.InUse).store(0);
        }
        if constexpr (HasEnable<R>) {
            record.Enable = ZELVO_FALSE;
            Cycle();
        }
    }
};

// Access for a block: inherited fields are read-only at this level, and the flag is the block's
// own, whose address is passed on to every view made from it.
template <class R, void (*Entry)(R*)>
struct Access<Block<R, Entry>> {
    static R& Record(Block<R, Entry>& b) { return b.record; }
    static bool InheritedWritable(const Block<R, Entry>&) { return false; }
    static const std::atomic<bool>* Running(const Block<R, Entry>& b) { return &b.running; }
    static const void* OwnedAddress(const Block<R, Entry>& b) {
        if constexpr (std::is_same_v<R, struct ZelvoPWMSchedule>) {
            return b.extras.duty.data();
        } else {
            return nullptr;
        }
    }
};

// Every output that run() records, with its name: scalar outputs, and the fields of the shared
// records that are outputs (PIDParameters.Gain, ...). Addresses are left out: they are no signal.
template <class R, class Fn>
void ForEachOutput(R& rec, Fn&& fn) {
    // The order and number of calls to fn depend on the field tables alone, never on the values.
    // Run() relies on this: it numbers its buffers in one pass and finds them again by counting in
    // every cycle.
    ForEachField<R>([&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (F::role == Role::Output && IsScalar<F>()) {
            fn(f, static_cast<const char*>(nullptr), rec.*F::member);
        } else if constexpr (F::role == Role::Output && F::kind == Kind::Record) {
            auto& inner = rec.*F::member;
            ForEachField<typename F::Type>([&](const auto& g) {
                using G = std::decay_t<decltype(g)>;
                if constexpr (IsScalar<G>()) {
                    fn(g, f.name, inner.*G::member);
                }
            });
        }
    });
}

// The element type of an output's NumPy array. A BOOL is stored as bool and an enumeration as a
// DINT, because NumPy has a type for neither field as it stands; numbers keep their own type.
template <class F>
using StoreType =
    std::conditional_t<F::kind == Kind::Bool, bool,
                       std::conditional_t<F::kind == Kind::Enum, ZelvoDINT, typename F::Type>>;

// One input fed from an array in every cycle.
struct Feed {
    std::uint8_t* destination;
    const std::uint8_t* source;
    std::size_t size;
};

// Rows lie back to back, so row 3 of a 4-byte REAL starts at byte 12. The cases with a constant
// size let the compiler use a plain load and store in place of a library call; the default takes
// other sizes, such as a schedule row of 20 channels with 80 bytes.
inline void Copy(const Feed& feed, std::size_t row) {
    const std::uint8_t* from = feed.source + row * feed.size;
    switch (feed.size) {
    case 1:
        *feed.destination = *from;
        break;
    case 4:
        std::memcpy(feed.destination, from, 4);
        break;
    case 8:
        std::memcpy(feed.destination, from, 8);
        break;
    default:
        std::memcpy(feed.destination, from, feed.size);
        break;
    }
}

// The value as an array of the field's own type: 0-d for a constant, 1-d for one per cycle.
template <class F>
py::array InputArray(py::handle value, const std::string& what) {
    using T = typename F::Type;
    py::module_ np = py::module_::import("numpy");
    py::array a = np.attr("asarray")(value);
    // NumPy's one-letter kind: 'b' is bool, 'i' and 'u' are signed and unsigned integers, 'f' is
    // floating point. Checking it first means that nothing is converted silently between truth
    // values, whole numbers and fractions.
    const char k = a.dtype().kind();
    if constexpr (F::kind == Kind::Bool) {
        if (k != 'b') {
            Raise(PyExc_TypeError,
                  what + " is a BOOL: bool values, not " + std::string(py::str(a.dtype())));
        }
        // A C-ordered copy of the field's type; a 0-d value stays 0-d.
        return np.attr("array")(a, "dtype"_a = np.attr("uint8"), "order"_a = "C");
    } else {
        using Store = std::conditional_t<F::kind == Kind::Enum, ZelvoDINT, T>;
        const bool whole = k == 'i' || k == 'u';
        if (!(whole || (F::kind == Kind::Real && k == 'f'))) {
            Raise(PyExc_TypeError, what + " is a " + TypeName<T, F::kind>() + ": " +
                                       (F::kind == Kind::Real ? "numbers" : "whole numbers") +
                                       ", not " + std::string(py::str(a.dtype())));
        }
        // min() of an empty array raises an error in NumPy, so the range check is skipped when
        // there are no elements. REAL fields skip it as well, since they have no range to refuse.
        if (F::kind != Kind::Real && a.size() > 0) {
            // Compared as Python numbers, so that no value of any integer type is cut first.
            using Limits = std::numeric_limits<Store>;
            const py::object lo = a.attr("min")(), hi = a.attr("max")();
            if (lo < py::int_(static_cast<long long>(Limits::min())) ||
                hi > py::int_(static_cast<long long>(Limits::max()))) {
                Raise(PyExc_OverflowError, what + " is out of the range of its type");
            }
        }
        // The copy is needed even when the type already fits. Copy() steps by the element size,
        // and a slice such as u[::2] has a larger stride; a C-ordered copy closes the gaps.
        return np.attr("array")(a, "dtype"_a = py::dtype::of<Store>(), "order"_a = "C");
    }
}

// outputs= of run(): one name or a sequence of names.
inline std::vector<std::string> OutputNames(py::handle value) {
    if (PyUnicode_Check(value.ptr()) != 0) {
        return {py::cast<std::string>(value)};
    }
    std::vector<std::string> names;
    if (PySequence_Check(value.ptr()) != 0) {
        for (py::handle item : py::reinterpret_borrow<py::sequence>(value)) {
            if (PyUnicode_Check(item.ptr()) == 0) {
                // Emptying the list marks the sequence as refused: it is then empty although the
                // sequence is not, so control falls through to the Raise below. An empty sequence
                // is accepted and means that no output is recorded.
                names.clear();
                break;
            }
            names.push_back(py::cast<std::string>(item));
        }
        if (!names.empty() || py::len(value) == 0) {
            return names;
        }
    }
    Raise(PyExc_TypeError,
          "run(): outputs= takes an output's name or a sequence of names, not " + TypeOf(value));
}

// The input a call's example names: the process value where the block has one.
template <class R>
std::string ExampleInput() {
    std::string example;
    ForEachField<R>([&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (F::role == Role::Input && IsScalar<F>()) {
            for (const char* usual : {"ActValue", "In", "DutyCycle", "Demand"}) {
                if (std::strcmp(f.name, usual) == 0) {
                    example = f.name;
                }
            }
            if (example.empty() && F::kind == Kind::Real) {
                example = f.name;
            }
        }
    });
    return example.empty() ? "Enable" : example;
}

// What a call returns: the output Out, or the block's first output where it has none.
template <class R>
py::object MainOutput(R& rec) {
    // The choice is made once per record type, on the first call. The index counts all fields,
    // scalar or not, so the loop below must advance i for every field as well. With no scalar
    // output chosen stays -1, no index matches, and the call returns None.
    static const int chosen = [] {
        int i = 0, first = -1, out = -1;
        ForEachField<R>([&](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (F::role == Role::Output && IsScalar<F>()) {
                first = first < 0 ? i : first;
                out = std::strcmp(f.name, "Out") == 0 ? i : out;
            }
            ++i;
        });
        return out >= 0 ? out : first;
    }();
    py::object result = py::none();
    int i = 0;
    ForEachField<R>([&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (F::role == Role::Output && IsScalar<F>()) {
            if (i == chosen) {
                result = GetField<F>(rec, py::none(), false, nullptr);
            }
        }
        ++i;
    });
    return result;
}

// Works in stages: takes cycles= and outputs= out of the keywords, turns the others into feeds or
// constants, allocates the result arrays, and then loops without the GIL. All work on Python
// objects has to be finished before the loop, which handles raw pointers alone.
template <class R, void (*Entry)(R*)>
py::dict Run(Block<R, Entry>& block, py::kwargs kwargs) {
    using namespace pybind11::literals;
    constexpr bool kSchedule = std::is_same_v<R, struct ZelvoPWMSchedule>;
    R& rec = block.record;
    std::optional<std::size_t> cycles;
    if (kwargs.contains("cycles")) {
        cycles = ToInt<std::uint32_t>(kwargs["cycles"], What{"run()", "cycles"}, "count");
        // Removed so that the loop over the keywords below sees inputs alone; left in, it would be
        // refused as an unknown input. The same goes for outputs.
        PyDict_DelItemString(kwargs.ptr(), "cycles");
    }
    // outputs="Out" or outputs=(names...): only these are recorded (all of them by default).
    std::optional<std::vector<std::string>> wanted;
    if (kwargs.contains("outputs")) {
        wanted = OutputNames(kwargs["outputs"]);
        PyDict_DelItemString(kwargs.ptr(), "outputs");
    }
    std::vector<Feed> feeds;
    // Feeds and constants hold raw pointers into the converted arrays. These references keep the
    // arrays alive until the run is over.
    std::vector<py::array> keep;
    std::vector<std::function<void()>> constants;
    std::size_t channels = 0;
    // Settles the number of cycles: the first array or cycles= fixes it, and each later array must
    // match. With cycles=100, an array of 80 values raises ValueError. Scalars do not take part.
    auto agree = [&](std::size_t n, const std::string& name) {
        if (cycles && *cycles != n) {
            Raise(PyExc_ValueError, "run(): " + name + " has " + std::to_string(n) +
                                        " cycles, the other inputs " + std::to_string(*cycles));
        }
        cycles = n;
    };
    for (auto item : kwargs) {
        const std::string name = py::str(item.first);
        if constexpr (kSchedule) {
            if (name == "DutyCycleArray") {
                py::module_ np = py::module_::import("numpy");
                py::array a = np.attr("asarray")(item.second);
                const char k = a.dtype().kind();
                if (!(k == 'f' || k == 'i' || k == 'u') || a.ndim() != 2) {
                    Raise(PyExc_TypeError, "run(): DutyCycleArray takes the demands as a 2-D "
                                           "array of numbers, cycles x channels");
                }
                a = np.attr("ascontiguousarray")(a, "dtype"_a = np.attr("float32"));
                channels = static_cast<std::size_t>(a.shape(1));
                if (channels > kScheduleChannels) {
                    Raise(PyExc_ValueError, "run(): DutyCycleArray has more than 500 channels");
                }
                agree(static_cast<std::size_t>(a.shape(0)), name);
                keep.push_back(a);
                // One feed carries a whole row of demands per cycle into the object's own array,
                // so its size is channels times 4 bytes for REAL. Duty cycles beyond the given
                // channels are not touched and keep their values.
                feeds.push_back({reinterpret_cast<std::uint8_t*>(block.extras.duty.data()),
                                 static_cast<const std::uint8_t*>(a.data()),
                                 channels * sizeof(ZelvoREAL)});
                continue;
            }
        }
        bool found = false;
        ForEachField<R>([&](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (F::role == Role::Input && IsScalar<F>()) {
                if (found || name != f.name) {
                    return;
                }
                found = true;
                const std::string what = std::string(RecordInfo<R>::name) + "." + f.name;
                py::array a = InputArray<F>(item.second, what);
                auto* destination = reinterpret_cast<std::uint8_t*>(&(rec.*F::member));
                const std::size_t size = sizeof(typename F::Type);
                // A 0-d array is a held value: it is written once before the loop. The write is
                // put off in a closure, so that a later keyword which is refused leaves the record
                // unchanged.
                if (a.ndim() == 0) {
                    keep.push_back(a);
                    constants.push_back(
                        [destination, data = a.data()] { std::memcpy(destination, data, size); });
                } else if (a.ndim() == 1) {
                    agree(static_cast<std::size_t>(a.shape(0)), name);
                    keep.push_back(a);
                    feeds.push_back(
                        {destination, static_cast<const std::uint8_t*>(a.data()), size});
                } else {
                    Raise(PyExc_ValueError, "run(): " + name + " takes a 1-D array or a scalar");
                }
            }
        });
        if (!found) {
            Raise(PyExc_TypeError, "run(): '" + name + "' is no input of " +
                                       PythonName(RecordInfo<R>::name) +
                                       " (inputs: the process inputs and commands of the " +
                                       "record; nested parameters are set as attributes)");
        }
    }
    // Tests whether a count was given, not whether it is zero. cycles=0 or an array without
    // elements is accepted; the loop then does not run and the outputs come back empty.
    if (!cycles) {
        Raise(PyExc_ValueError, "run(): give at least one input as an array, or cycles=N");
    }
    const std::size_t n = *cycles;

    // The outputs, one array each.
    std::vector<py::array> arrays;
    std::vector<void*> buffers;
    py::list names;
    std::size_t matched = 0;
    ForEachOutput(rec, [&](const auto& f, const char* outer, auto&) {
        using F = std::decay_t<decltype(f)>;
        const std::string name =
            outer == nullptr ? std::string(f.name) : std::string(outer) + "." + f.name;
        // An output that was not asked for still takes a place in buffers, as a null pointer.
        // Without it, the counting in the loop would pair the later outputs with the wrong arrays.
        if (wanted && std::find(wanted->begin(), wanted->end(), name) == wanted->end()) {
            buffers.push_back(nullptr);
            return;
        }
        ++matched;
        py::array_t<StoreType<F>> a(static_cast<py::ssize_t>(n));
        buffers.push_back(a.mutable_data());
        arrays.push_back(a);
        names.append(name);
    });
    // Every wanted name must have matched an output. OutArray is an address and is not visited by
    // ForEachOutput, so for a schedule it is allowed to be the one name missing:
    // outputs=("OutArray",) gives matched 0, and 0 + 1 equals the size 1.
    if (wanted && matched != wanted->size() &&
        !(kSchedule && std::find(wanted->begin(), wanted->end(), "OutArray") != wanted->end() &&
          matched + 1 == wanted->size())) {
        std::vector<std::string> known;
        ForEachOutput(rec, [&](const auto& f, const char* outer, auto&) {
            known.push_back((outer == nullptr ? std::string() : std::string(outer) + ".") + f.name);
        });
        if (kSchedule) {
            known.push_back("OutArray");
        }
        std::string unknown, list;
        for (const std::string& w : *wanted) {
            if (unknown.empty() && std::find(known.begin(), known.end(), w) == known.end()) {
                unknown = w;
            }
        }
        for (const std::string& k : known) {
            list += (list.empty() ? "" : ", ") + k;
        }
        Raise(PyExc_TypeError, "run(): outputs names '" + unknown + "', no output of " +
                                   PythonName(RecordInfo<R>::name) + " (outputs: " + list + ")");
    }
    py::array_t<bool> out_array;
    bool* out_rows = nullptr;
    if constexpr (kSchedule) {
        if (channels == 0) {
            channels = std::min<std::size_t>(rec.ChannelCount, kScheduleChannels);
        }
        out_array =
            py::array_t<bool>({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(channels)});
        out_rows = out_array.mutable_data();
    }

    for (const auto& set : constants) {
        set();
    }
    // The cycles touch no Python object: other threads run on meanwhile, and this object
    // refuses them until the run is over.
    bool idle = false;
    if (!block.running.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
        RefuseWhileRunning(&block.running, RecordInfo<R>::name);
    }
    // Clears the flag when Run() is left, by return or by exception. It is declared outside the
    // block that releases the GIL, so the GIL is held again by the time the flag falls.
    struct Done {
        std::atomic<bool>& running;
        ~Done() { running.store(false, std::memory_order_release); }
    } done{block.running};
    {
        py::gil_scoped_release unlocked;
        // Once is enough here, unlike in Cycle() calls from Python: the whole loop stays on this
        // thread, and no other block is called in between.
        RunAsTask(block.cycle_us);
        for (std::size_t i = 0; i < n; ++i) {
            // All inputs of cycle i are in place before the entry routine is called, and the
            // outputs are read after it, so element i of every output is the block's answer to
            // element i of the inputs.
            for (const Feed& feed : feeds) {
                Copy(feed, i);
            }
            Entry(&rec);
            std::size_t k = 0;
            ForEachOutput(rec, [&](const auto& f, const char*, const auto& value) {
                using F = std::decay_t<decltype(f)>;
                // k must advance for every output, wanted or not, and so it is counted up before
                // the null test.
                void* buffer = buffers[k++];
                if (buffer == nullptr) {
                    return;
                }
                if constexpr (F::kind == Kind::Bool) {
                    static_cast<bool*>(buffer)[i] = value != 0;
                } else {
                    static_cast<StoreType<F>*>(buffer)[i] = static_cast<StoreType<F>>(value);
                }
            });
            if constexpr (kSchedule) {
                bool* row = out_rows + i * channels;
                // The number of channel outputs that may be read in this cycle: bounded by the
                // channels in use, by the capacity of the table and by the width of the result
                // row. With 8 in use, a capacity of 16 and rows of 10, 8 are read and the last 2
                // become false. Address 0 means none.
                const std::size_t held =
                    rec.OutArray == 0
                        ? 0
                        : std::min<std::size_t>(std::min<std::size_t>(rec.ChannelCountUsed,
                                                                      rec.ChannelTable.Capacity),
                                                channels);
                // The address is taken anew in each cycle, after the block has run, because the
                // block sets it and may change it from one cycle to the next.
                const auto* outputs = reinterpret_cast<const ZelvoBOOL*>(rec.OutArray);
                for (std::size_t c = 0; c < held; ++c) {
                    row[c] = outputs[c] != 0;
                }
                for (std::size_t c = held; c < channels; ++c) {
                    row[c] = false;
                }
            }
        }
    }
    py::dict result;
    for (std::size_t k = 0; k < arrays.size(); ++k) {
        // names and arrays were filled side by side, so index k belongs to the same output in
        // both. Buffers is not used here, since it also has places for outputs left out.
        result[names[k]] = arrays[k];
    }
    if constexpr (kSchedule) {
        if (!wanted || std::find(wanted->begin(), wanted->end(), "OutArray") != wanted->end()) {
            result["OutArray"] = out_array;
        }
    }
    return result;
}

// The published transfer function, highest power of s first, read with the consumer's
// handshake; None while none is published.
template <class R>
py::object TransferFunction(R& rec) {
    const ZelvoADDRESS address =
        std::atomic_ref<ZelvoADDRESS>(rec.SystemReference).load(std::memory_order_relaxed);
    if (address == 0) {
        return py::none();
    }
    SysRefPara& record = *reinterpret_cast<SysRefPara*>(address);
    std::atomic_ref<ZelvoDINT> in_use(record.InUse);
    // If InUse is already set, for example from Python through the attribute, it is left set at
    // the end. Clearing it here would end a hold that this function did not begin.
    const bool held_already = in_use.load() != 0;
    if (!held_already) {
        in_use.store(1);
    }
    // Checked after InUse is set, not before: a check made earlier could be out of date by the
    // time the coefficients are read. The tags at both ends must match too, or the contents are
    // not taken for a transfer function.
    const bool valid = std::atomic_ref<ZelvoBOOL>(record.Valid).load() != 0 &&
                       record.StartTag == ZELVO_SYSREF_TAG && record.EndTag == ZELVO_SYSREF_TAG;
    std::array<double, 6> numerator{}, denominator{};
    for (std::size_t i = 0; i < 6; ++i) {
        numerator[i] = static_cast<double>(record.Numerator[i]);
        denominator[i] = static_cast<double>(record.Denominator[i]);
    }
    if (!held_already) {
        in_use.store(0);
    }
    if (!valid) {
        return py::none();
    }
    // The record stores the constant term first, so the order is reversed and leading zeros are
    // dropped: {1, 2, 3, 0, 0, 0} gives [3, 2, 1]. The search stops at index 0, so a polynomial of
    // zeros gives [0] and not an empty array.
    auto descending = [](const std::array<double, 6>& c) {
        std::size_t top = 5;
        while (top > 0 && c[top] == 0.0) {
            --top;
        }
        py::array_t<double> a(static_cast<py::ssize_t>(top + 1));
        for (std::size_t i = 0; i <= top; ++i) {
            a.mutable_data()[i] = c[top - i];
        }
        return a;
    };
    return py::make_tuple(descending(numerator), descending(denominator));
}

// Builds the Python class of one block type from its record and entry routine. Parts that suit
// only some blocks are added at compile time, so transfer_function, duty_cycles and outputs do not
// exist on the others.
template <class R, void (*Entry)(R*)>
void BindBlock(py::module_& m) {
    using B = Block<R, Entry>;
    const std::string name = PythonName(RecordInfo<R>::name);
    py::class_<B> cls(m, name.c_str(), RecordInfo<R>::doc);
    const std::string inputs = FieldNames<R>(Role::Input);
    cls.def(py::init([name, inputs](const py::args& args, py::kwargs kwargs) {
                RefusePositional(args, [&] {
                    return name +
                           "() takes keyword arguments only (cycle_time= and its inputs: " + inputs;
                });
                // The block is made on the heap and handed to Python through its pointer, so it is
                // not moved after its constructor has stored the address of its own array. If a
                // keyword is refused, the unique_ptr destroys the block again.
                auto block = std::make_unique<B>();
                if (kwargs.contains("cycle_time")) {
                    block->cycle_us = CycleTimeMicroseconds(kwargs["cycle_time"]);
                    // cycle_time belongs to the object and is no field of the record. It has to go
                    // before ApplyKeywords, which would refuse it as an unexpected keyword.
                    PyDict_DelItemString(kwargs.ptr(), "cycle_time");
                } else {
                    block->cycle_us = CycleTimeForNewBlock();
                }
                ApplyKeywords(*block, kwargs, name);
                return block;
            }),
            "A zero-initialised instance. cycle_time= (seconds) is the object's time base, by "
            "default the thread's `with zelvo.cycle_time(...)`, else zelvo.set_cycle_time()'s; "
            "the other keyword arguments set its input fields.");
    BindFields<B, R>(cls);
    BindPickle<B, R>(cls); // pickle and copy.deepcopy through the block's snapshot
    cls.def_property(
        "cycle_time", [](const B& block) { return Seconds(block.cycle_us); },
        [](B& block, py::handle seconds) {
            RefuseWhileRunning(&block.running, RecordInfo<R>::name);
            block.cycle_us = CycleTimeMicroseconds(seconds);
        },
        "The object's cycle time in seconds (whole microseconds), used by every call and run() "
        "of the object in whatever thread.");
    cls.def(
        "__call__",
        [name, inputs](B& block, const py::args& args, const py::kwargs& kwargs) {
            RefusePositional(args, [&] {
                return "a " + name + " object's call takes keyword arguments only (e.g. block(" +
                       ExampleInput<R>() + "=...); inputs: " + inputs;
            });
            RefuseWhileRunning(&block.running, RecordInfo<R>::name);
            // Inputs that are not named keep their last values: after block(In=1.0), a plain
            // block() runs another cycle with In still 1.0.
            ApplyKeywords(block, kwargs, name);
            block.Cycle();
            return MainOutput(block.record);
        },
        "One task cycle: sets the input fields given as keywords, calls the block once at the "
        "object's cycle time and returns its main output (Out, or its first output).");
    cls.def("run", &Run<R, Entry>,
            "Runs one cycle per sample in C++ at the object's cycle time, without holding the GIL. "
            "Keywords: input fields, each a 1-D array (one value per cycle) or a scalar (held); "
            "cycles=N when no input is an array; outputs='Out' or outputs=(names...) records "
            "only those. Returns a dict of arrays, one per output. The fields keep their values "
            "after the run.");
    if constexpr (HasRecordForConsumers<R>) {
        cls.def(
            "transfer_function", [](B& block) { return TransferFunction(block.record); },
            "(numerator, denominator) of the continuous transfer function in force, highest "
            "power of s first as scipy.signal takes them, read through SystemReference with the "
            "InUse handshake; None while none is published.");
    }
    if constexpr (std::is_same_v<R, struct ZelvoPWMSchedule>) {
        cls.def_property(
            "duty_cycles",
            [](py::object self) {
                B& block = self.cast<B&>();
                // Passing self as the base makes this array a view with no copy: writing to an
                // element changes what the block reads in its next cycle, and the array keeps the
                // block alive.
                return py::array_t<ZelvoREAL>(static_cast<py::ssize_t>(kScheduleChannels),
                                              block.extras.duty.data(), self);
            },
            [](B& block, py::handle value) {
                py::module_ np = py::module_::import("numpy");
                py::array a = np.attr("asarray")(value);
                const char k = a.dtype().kind();
                // Type, shape and length are all checked before anything is written, so a refused
                // value leaves the present duty cycles as they are.
                if (!(k == 'f' || k == 'i' || k == 'u') || a.ndim() != 1 ||
                    static_cast<std::size_t>(a.shape(0)) > kScheduleChannels) {
                    Raise(PyExc_TypeError, "duty_cycles takes up to 500 numbers, in percent");
                }
                py::array_t<ZelvoREAL> f = np.attr("ascontiguousarray")(a, "dtype"_a = "float32");
                block.extras.duty.fill(0.0f);
                std::memcpy(block.extras.duty.data(), f.data(),
                            static_cast<std::size_t>(f.size()) * sizeof(ZelvoREAL));
            },
            "The 500 duty cycles (percent) that DutyCycleArray points at: a writable view; "
            "assigning a shorter sequence sets the rest to 0.");
        cls.def_property_readonly(
            "outputs",
            [](B& block) {
                const R& rec = block.record;
                const std::size_t held =
                    rec.OutArray == 0
                        ? 0
                        : std::min<std::size_t>(rec.ChannelCountUsed, rec.ChannelTable.Capacity);
                // The values are copied one by one and not exposed as a view, because the memory
                // at OutArray belongs to the block, which may release it while Python still holds
                // the result.
                py::array_t<bool> a(static_cast<py::ssize_t>(held));
                const auto* outputs = reinterpret_cast<const ZelvoBOOL*>(rec.OutArray);
                for (std::size_t c = 0; c < held; ++c) {
                    a.mutable_data()[c] = outputs[c] != 0;
                }
                return a;
            },
            "A copy of the channel outputs at OutArray (ChannelCount values; empty while the "
            "block holds none).");
    }
}

} // namespace

// The two lists expand to one registration per type. Every record type that a block hands out must
// be registered, since MakeView casts a View to Python at run time and pybind11 raises an error
// for a type it does not know.
void BindBlocks(py::module_& m) {
// A block's record and its entry routine share one name. The word struct picks the type, and &R in
// the second macro picks the function.
#define ZELVO_BIND_RECORD(R) BindRecord<struct R>(m);
    ZELVO_PYTHON_RECORDS(ZELVO_BIND_RECORD)
#undef ZELVO_BIND_RECORD
#define ZELVO_BIND_BLOCK(R) BindBlock<struct R, &R>(m);
    ZELVO_PYTHON_BLOCKS(ZELVO_BIND_BLOCK)
#undef ZELVO_BIND_BLOCK
}

} // namespace zelvo::python
