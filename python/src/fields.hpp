// SPDX-License-Identifier: Apache-2.0
// The vocabulary of the generated field tables: what a field is (its kind), who writes it (its
// role) and where it is (a member pointer). scripts/record-fields writes one RecordInfo per
// record from the public headers.
#pragma once

#include <tuple>

#include <zelvo/zelvo.h>

namespace zelvo::python {

// Input: written by the application; Output: written by the block; Internal: the block's state;
// Inherited: a field of a shared record, whose role is that of the field that holds it.
enum class Role { Input, Output, Internal, Inherited };

// Bool: BOOL; Int: the integer types; Real: REAL and LREAL; Address: an address exchanged
// through the record; Enum: a 32-bit enumeration; Array: a fixed array of numbers; Record: a
// shared record held inside; RecordArray: a fixed array of such records (a program's segments).
enum class Kind { Bool, Int, Real, Address, Enum, Array, Record, RecordArray };

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

template <auto M, Role R, Kind K>
struct Field {
    using Class = typename MemberOf<decltype(M)>::Class;
    using Type = typename MemberOf<decltype(M)>::Type;
    static constexpr auto member = M;
    static constexpr Role role = R;
    static constexpr Kind kind = K;
    const char* name;
    const char* doc;
};

// Specialised for every record by the generated header.
template <class R>
struct RecordInfo;

template <class R, class Fn>
constexpr void ForEachField(Fn&& fn) {
    std::apply([&](const auto&... field) { (fn(field), ...); }, RecordInfo<R>::fields);
}

} // namespace zelvo::python
