// SPDX-License-Identifier: Apache-2.0
// Save and restore of any block, driven by the tables that scripts/retain-table writes from the
// public headers: one engine for every record, so that no block has code of its own for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "zelvo/zelvo.h"

namespace zelvo::retain {

// How a field goes over the wire: an unsigned integer of fixed width (little-endian), an
// address (resolved, see retain.cpp) or a record of its own table.
enum class Wire : std::uint8_t { U8, U16, U32, U64, Address, Record };

// The field's role and handling.
inline constexpr std::uint8_t kInput = 1;     // written by the application
inline constexpr std::uint8_t kConsumer = 2;  // written by consumers: neither saved nor restored
inline constexpr std::uint8_t kHeap = 4;      // an address of heap memory the record holds
inline constexpr std::uint8_t kReference = 8; // any other address

struct Record;

// The heap memory behind a kHeap address: its number of elements is the integer field at
// countOffset (countSize bytes) of the same record.
struct Heap {
    std::size_t countOffset = 0;
    std::size_t countSize = 0;
    Wire element = Wire::U8;
    std::size_t elementSize = 0;
    const Record* elementRecord = nullptr;
};

struct Field {
    Wire wire;
    std::size_t offset;
    std::size_t count; // array elements; 1 for a scalar
    const Record* record;
    std::uint8_t flags;
    Heap heap;
};

// A flag that restore sets only where the record's two tags show it complete.
struct Complete {
    bool present = false;
    std::size_t valid = 0, startTag = 0, endTag = 0;
    ZelvoDINT tag = 0;
};

struct Record {
    std::size_t size;
    const Field* fields;
    std::size_t fieldCount;
    Complete complete;
};

struct Block {
    const char* name;
    std::uint32_t id;     // CRC-32 of the name
    std::uint32_t layout; // CRC-32 of the field list
    const Record* record;
    // EnableOld: a block gives its heap memory back in the disable call that follows an enabled
    // one, so a snapshot that holds heap memory must have been taken while enabled.
    std::size_t enableOld;
};

template <class T>
inline constexpr std::size_t ElementsOf = 1;
template <class T, std::size_t N>
inline constexpr std::size_t ElementsOf<T[N]> = N;

// Heap blocks one instance may hold.
inline constexpr std::size_t kMaxHeapBlocks = 4;
// The largest record: restore stages its work in a copy of the record on the stack, so that a
// refusal leaves the record as it was (the tables check every record against it).
inline constexpr std::size_t kMaxRecordBytes = 1024;

extern const std::uint32_t kLibraryVersion;

std::size_t SnapshotSize(const Block& block, const void* inst);
ZelvoDINT Save(const Block& block, const void* inst, void* buffer, std::size_t size,
               std::size_t* needed);
ZelvoDINT Restore(const Block& block, void* inst, const void* snapshot, std::size_t size);

// The table of the block of that name, or nullptr; the number of blocks.
const Block* Find(const char* name);
std::size_t BlockCount();

// CRC-32 (IEEE 802.3, reflected, as zlib computes it), continued from crc.
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

} // namespace zelvo::retain
