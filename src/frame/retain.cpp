// SPDX-License-Identifier: Apache-2.0
// The snapshot engine: walks a record by its generated table (frame/retain_engine.hpp) and writes
// or reads every field in a fixed little-endian form.
//
// A snapshot: a 24-byte header, the payload, a CRC-32 over both.
//   offset 0  "ZLVS"            offset 12 library version (major << 16 | minor << 8 | patch)
//   offset 4  format version    offset 16 layout hash (CRC-32 of the block's field list)
//   offset 6  header size (24)  offset 20 size of the whole snapshot, CRC included
//   offset 8  block id (CRC-32 of the block's name)
// The payload holds the record's fields in the header's order, each array element by element:
// integers and the bit patterns of REAL and LREAL in their width, an address as 6 bytes (kind,
// heap index, position: 0 none; 1 into the record, at the start of the field with the ordinal
// `position` in the walk of the table (the same on every target, unlike the offset); 2 into heap
// block `index`, at the start of element `position`; 3 elsewhere, restored as 0). A heap address
// (kind 2, its own index) is followed by the number of elements (4 bytes) and the elements.
#include "frame/retain_engine.hpp"

#include <cstring>

#include "frame/crc32.hpp"
#include "frame/frame.hpp"
#include "zelvo/retain.h"
#include "zelvo/runtime.h"

namespace zelvo::retain {
namespace {

// The marker is stored and compared as four separate bytes, so it reads the same whatever the byte
// order of the target.
constexpr std::uint8_t kMagic[4] = {'Z', 'L', 'V', 'S'};
// Save writes this size into the header, and Restore and ZelvoSnapshotLength refuse a snapshot
// that states another, so changing it makes existing snapshots unreadable.
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kCrcSize = 4;
constexpr std::size_t kAddressSize = 6;
// Room for the address fields of one restore that go through the second pass. Null addresses and
// those marked kElsewhere take a slot too; inputs and addresses that own a heap block do not. One
// address more than this and Restore refuses the snapshot.
constexpr std::size_t kMaxReferences = 16;

// These numbers are written into snapshots, so renumbering them changes the format. ReadRecord
// refuses a kind above kElsewhere, so a new kind needs a branch there and in the address pass of
// Restore.
enum AddressKind : std::uint8_t { kNull = 0, kIntoRecord = 1, kIntoHeap = 2, kElsewhere = 3 };

// Width on the wire, which for an address is 6 bytes and not the size of a pointer; NativeWidth
// gives the width in memory. A record has no width of its own and yields 0, so callers must walk
// its fields or use WireSize.
std::size_t WidthOf(Wire w) {
    switch (w) {
    case Wire::U8:
        return 1;
    case Wire::U16:
        return 2;
    case Wire::U32:
        return 4;
    case Wire::U64:
        return 8;
    case Wire::Address:
        return kAddressSize;
    case Wire::Record:
        return 0;
    }
    return 0;
}

// Goes through memcpy because p is a byte position inside a record and need not be aligned for the
// type. The value is zero-extended, so a signed -1 held in 2 bytes comes back as 65535;
// StoreNative cuts it to the same width again, and the bits survive the round trip. Widths other
// than 1, 2 and 4 are handled as 8.
std::uint64_t LoadNative(const unsigned char* p, std::size_t width) {
    switch (width) {
    case 1:
        return *p;
    case 2: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

void StoreNative(unsigned char* p, std::size_t width, std::uint64_t v) {
    switch (width) {
    case 1:
        *p = static_cast<std::uint8_t>(v);
        break;
    case 2: {
        const auto x = static_cast<std::uint16_t>(v);
        std::memcpy(p, &x, 2);
        break;
    }
    case 4: {
        const auto x = static_cast<std::uint32_t>(v);
        std::memcpy(p, &x, 4);
        break;
    }
    default:
        std::memcpy(p, &v, 8);
        break;
    }
}

// Lowest byte first, by shifts instead of a copy, so the result does not depend on the target's
// byte order: 0x1234 in width 2 becomes 0x34, 0x12. Width may be at most 8, as a shift by 64 or
// more is undefined.
void PutLe(unsigned char* p, std::size_t width, std::uint64_t v) {
    for (std::size_t i = 0; i < width; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

std::uint64_t GetLe(const unsigned char* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // The cast comes before the shift: a byte would otherwise be promoted to int, and shifting
        // that by 32 or more is undefined.
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

ZelvoADDRESS LoadAddress(const unsigned char* p) {
    ZelvoADDRESS a;
    std::memcpy(&a, p, sizeof a);
    return a;
}

void StoreAddress(unsigned char* p, ZelvoADDRESS a) {
    std::memcpy(p, &a, sizeof a);
}

// Bytes a record's fields take on the wire, without heap contents.
std::size_t WireSize(const Record& r) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < r.fieldCount; ++i) {
        const Field& f = r.fields[i];
        // An address counts here with its 6 fixed bytes even when it owns a heap block. The
        // element count and the elements depend on the instance and are added by HeapWireBytes.
        n += f.count * (f.wire == Wire::Record ? WireSize(*f.record) : WidthOf(f.wire));
    }
    return n;
}

std::size_t ElementWireSize(const Heap& h) {
    return h.element == Wire::Record ? WireSize(*h.elementRecord) : WidthOf(h.element);
}

// The heap memory an instance holds, in the order of the walk.
struct HeapBlock {
    ZelvoADDRESS address = 0;
    std::size_t bytes = 0;
    std::uint32_t count = 0;
    std::size_t elementSize = 1;
};
// The position of a block in this array is also its index on the wire. Save and Restore must
// therefore fill it in the same walk order, or references into the heap would land in the wrong
// block.
struct Heaps {
    HeapBlock block[kMaxHeapBlocks];
    std::size_t n = 0;
};

std::uint32_t HeapCount(const Field& f, const unsigned char* rec) {
    // The count's offset is relative to the record that holds the address field, so rec must be
    // that record, nested or not, and not the start of the whole instance.
    return static_cast<std::uint32_t>(LoadNative(rec + f.heap.countOffset, f.heap.countSize));
}

// Heap blocks held by the record at rec (address non-zero and a non-zero count).
void CollectHeaps(const Record& r, const unsigned char* rec, Heaps& heaps) {
    for (std::size_t i = 0; i < r.fieldCount; ++i) {
        const Field& f = r.fields[i];
        if (f.wire == Wire::Record) {
            for (std::size_t e = 0; e < f.count; ++e) {
                // Nested records are entered at their place among the fields, as SaveRecord does.
                // SaveRecord never looks a block up by address but takes the next one from this
                // list, so the two walks must meet the blocks in the same order.
                CollectHeaps(*f.record, rec + f.offset + e * f.record->size, heaps);
            }
        } else if ((f.flags & kHeap) != 0) {
            const ZelvoADDRESS a = LoadAddress(rec + f.offset);
            const std::uint32_t count = HeapCount(f, rec);
            if (a != 0 && count != 0 && heaps.n < kMaxHeapBlocks) {
                heaps.block[heaps.n++] = {a, count * f.heap.elementSize, count, f.heap.elementSize};
            }
        }
    }
}

// ---- Save ----

class Out {
public:
    // Writes without checking a limit. Save has to make sure beforehand that the buffer holds the
    // whole SnapshotSize.
    explicit Out(unsigned char* p) : p_(p) {}
    void Le(std::size_t width, std::uint64_t v) {
        PutLe(p_, width, v);
        p_ += width;
    }
    unsigned char* Position() const { return p_; }

private:
    unsigned char* p_;
};

struct SaveContext {
    const unsigned char* inst;
    std::size_t instSize;
    // Collected in full before the first field is written, because an address may point into a
    // block that the walk reaches only later.
    const Heaps& heaps;
    const Record* record;      // the block's
    std::size_t heapIndex = 0; // next heap block in walk order
};

// Visits every field and array element of a record with its ordinal in the walk (a nested record
// before its own fields) and its offset; stops when visit returns true. The ordinals are the
// same on every target, the offsets are the target's: an address into the record is saved as
// the ordinal of the field it points at.
std::size_t NativeWidth(const Field& f) {
    // The step from one array element to the next in memory. An address takes sizeof(ZelvoADDRESS)
    // here, against 6 bytes on the wire.
    return f.wire == Wire::Record    ? f.record->size
           : f.wire == Wire::Address ? sizeof(ZelvoADDRESS)
                                     : WidthOf(f.wire);
}

template <class Visit>
bool Walk(const Record& r, std::size_t base, std::uint32_t& n, Visit& visit) {
    for (std::size_t i = 0; i < r.fieldCount; ++i) {
        const Field& f = r.fields[i];
        for (std::size_t e = 0; e < f.count; ++e) {
            const std::size_t at = base + f.offset + e * NativeWidth(f);
            // The counter is shared by reference across the recursion, so numbering runs on
            // through nested records. For a number, a nested record of two fields and another
            // number, the ordinals are 0, then 1 for the nested record itself, 2 and 3 for its
            // fields, and 4.
            if (visit(n++, at)) {
                return true;
            }
            if (f.wire == Wire::Record && Walk(*f.record, at, n, visit)) {
                return true;
            }
        }
    }
    return false;
}

// Turns an address into a form that still has a meaning when record and heap lie elsewhere.
// Callers pass 0 to write the 6 bytes of a null address; r must be the block's outermost record,
// as ordinals count from its start.
void SaveAddress(SaveContext& c, const Record& r, ZelvoADDRESS a, Out& out) {
    std::uint8_t kind = kElsewhere;
    std::uint8_t index = 0;
    std::uint32_t at = 0;
    const auto base = reinterpret_cast<ZelvoADDRESS>(c.inst);
    if (a == 0) {
        kind = kNull;
    } else if (a >= base && a - base < c.instSize) {
        std::uint32_t n = 0;
        auto starts = [&](std::uint32_t ordinal, std::size_t offset) {
            at = ordinal;
            return offset == a - base;
        };
        // Stops at the first element that starts exactly at the address. A nested record and its
        // first field can share an offset; the record's ordinal is then the one saved, and it
        // leads back to the same place. An address into the middle of a field matches nothing and
        // stays kElsewhere.
        if (Walk(r, 0, n, starts)) {
            kind = kIntoRecord;
        }
    } else {
        for (std::size_t k = 0; k < c.heaps.n; ++k) {
            const HeapBlock& h = c.heaps.block[k];
            // The address must be the start of an element. With a block at 1000 holding 4 elements
            // of 8 bytes, 1016 gives position 2, while 1020 (inside an element) and 1032 (one past
            // the end) do not match and are saved as kElsewhere.
            if (a >= h.address && a - h.address < h.bytes && (a - h.address) % h.elementSize == 0) {
                kind = kIntoHeap;
                index = static_cast<std::uint8_t>(k);
                at = static_cast<std::uint32_t>((a - h.address) / h.elementSize);
            }
        }
    }
    if (kind == kElsewhere) {
        // The walk above leaves the last ordinal it visited in `at` even when nothing matched.
        // Restore refuses a kElsewhere address whose position is not 0, so it has to be cleared.
        at = 0;
    }
    out.Le(1, kind);
    out.Le(1, index);
    out.Le(4, at);
}

void SaveElements(const Heap& h, const unsigned char* mem, std::uint32_t count, Out& out);

void SaveRecord(SaveContext& c, const Record& r, const unsigned char* rec, Out& out) {
    for (std::size_t i = 0; i < r.fieldCount; ++i) {
        const Field& f = r.fields[i];
        for (std::size_t e = 0; e < f.count; ++e) {
            if (f.wire == Wire::Record) {
                SaveRecord(c, *f.record, rec + f.offset + e * f.record->size, out);
                continue;
            }
            if (f.wire != Wire::Address) {
                const std::size_t w = WidthOf(f.wire);
                // A consumer field is written as 0 but still takes its full width, which keeps the
                // payload the size that WireSize computed. ReadRecord reads these bytes and drops
                // them.
                const std::uint64_t v =
                    (f.flags & kConsumer) != 0 ? 0 : LoadNative(rec + f.offset + e * w, w);
                out.Le(w, v);
                continue;
            }
            const ZelvoADDRESS a = LoadAddress(rec + f.offset + e * sizeof(ZelvoADDRESS));
            // Tested before the heap flag. ReadRecord accepts nothing but a null address for an
            // input.
            if ((f.flags & kInput) != 0) {
                SaveAddress(c, *c.record, 0,
                            out); // the application's; left as the restored record has it
            } else if ((f.flags & kHeap) != 0 && a != 0 && HeapCount(f, rec) != 0 &&
                       c.heapIndex < c.heaps.n) {
                // Takes the next block of the list that CollectHeaps made; the conditions above
                // repeat its test for a non-zero address and count, so that both count the same
                // blocks.
                const HeapBlock& h = c.heaps.block[c.heapIndex];
                out.Le(1, kIntoHeap);
                out.Le(1, c.heapIndex);
                // The owner points at the start of its block, hence position 0, which ReadRecord
                // insists on. The element count and the elements follow directly, as HeapWireBytes
                // has reckoned.
                out.Le(4, 0);
                out.Le(4, h.count);
                SaveElements(f.heap, reinterpret_cast<const unsigned char*>(h.address), h.count,
                             out);
                ++c.heapIndex;
            } else if ((f.flags & kHeap) != 0) {
                // An owning address with a count of 0 is saved as null even if the address itself
                // is not 0, since there are no elements to write.
                SaveAddress(c, *c.record, 0, out);
            } else {
                SaveAddress(c, *c.record, a, out);
            }
        }
    }
}

// Element records are treated as flat: each field is copied as an integer of its width, with no
// recursion and no translation of addresses. ReadElements must visit fields and array elements in
// exactly this order.
void SaveElements(const Heap& h, const unsigned char* mem, std::uint32_t count, Out& out) {
    for (std::uint32_t e = 0; e < count; ++e) {
        const unsigned char* p = mem + static_cast<std::size_t>(e) * h.elementSize;
        if (h.element == Wire::Record) {
            for (std::size_t i = 0; i < h.elementRecord->fieldCount; ++i) {
                const Field& f = h.elementRecord->fields[i];
                const std::size_t w = WidthOf(f.wire);
                for (std::size_t k = 0; k < f.count; ++k) {
                    out.Le(w, LoadNative(p + f.offset + k * w, w));
                }
            }
        } else {
            const std::size_t w = WidthOf(h.element);
            out.Le(w, LoadNative(p, w));
        }
    }
}

std::size_t HeapWireBytes(const Record& r, const unsigned char* rec) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < r.fieldCount; ++i) {
        const Field& f = r.fields[i];
        if (f.wire == Wire::Record) {
            for (std::size_t e = 0; e < f.count; ++e) {
                n += HeapWireBytes(*f.record, rec + f.offset + e * f.record->size);
            }
        } else if ((f.flags & kHeap) != 0 && (f.flags & kInput) == 0 &&
                   LoadAddress(rec + f.offset) != 0 && HeapCount(f, rec) != 0) {
            // Only what WireSize leaves out: 4 bytes for the count, then the elements. A block of
            // 3 elements of 4 bytes adds 16. The conditions must agree with those in SaveRecord,
            // or the total in the header and the place of the CRC would not fit what is written.
            n += 4 + HeapCount(f, rec) * ElementWireSize(f.heap);
        }
    }
    return n;
}

// ---- Restore ----

class In {
public:
    In(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
    // On a short payload it returns false and leaves both v and the position untouched, so a
    // caller must not use v without testing the result.
    bool Le(std::size_t width, std::uint64_t& v) {
        if (n_ < width) {
            return false;
        }
        v = GetLe(p_, width);
        p_ += width;
        n_ -= width;
        return true;
    }
    std::size_t Left() const { return n_; }

private:
    const unsigned char* p_;
    std::size_t n_;
};

// An address put aside by ReadRecord and resolved by Restore once the whole payload is read,
// because it may refer to a heap block that comes later.
struct Reference {
    std::size_t offset; // in the record
    std::uint8_t kind;
    std::uint8_t index;
    std::uint32_t at;
};

// Remembers where the record keeps the count that belongs to a heap address. Count and block size
// come from different places in the payload, and Restore compares them after the walk.
struct HeapTaken {
    std::size_t fieldOffset; // of the address in the record
    std::size_t countOffset;
    std::size_t countSize;
    std::uint32_t count;
};

struct RestoreContext {
    // The working copy of the record. Offsets in the lists below are relative to its start, those
    // of nested fields included.
    unsigned char* staged;
    Heaps heaps;
    HeapTaken taken[kMaxHeapBlocks];
    HeapTaken empty[kMaxHeapBlocks]; // heap addresses saved as none
    std::size_t nEmpty = 0;
    Reference refs[kMaxReferences];
    std::size_t nRefs = 0;
};

bool ReadElements(const Heap& h, unsigned char* mem, std::uint32_t count, In& in) {
    for (std::uint32_t e = 0; e < count; ++e) {
        unsigned char* p = mem + static_cast<std::size_t>(e) * h.elementSize;
        if (h.element == Wire::Record) {
            for (std::size_t i = 0; i < h.elementRecord->fieldCount; ++i) {
                const Field& f = h.elementRecord->fields[i];
                const std::size_t w = WidthOf(f.wire);
                for (std::size_t k = 0; k < f.count; ++k) {
                    std::uint64_t v;
                    if (!in.Le(w, v)) {
                        return false;
                    }
                    StoreNative(p + f.offset + k * w, w, v);
                }
            }
        } else {
            const std::size_t w = WidthOf(h.element);
            std::uint64_t v;
            if (!in.Le(w, v)) {
                return false;
            }
            StoreNative(p, w, v);
        }
    }
    return true;
}

// The record's fields from the snapshot into staged + base; ZELVO_STATUS_OK, ZELVO_E_MEMORY or
// ZELVO_E_RETAIN_CONTENT.
ZelvoDINT ReadRecord(RestoreContext& c, const Record& r, std::size_t base, In& in) {
    unsigned char* rec = c.staged + base;
    for (std::size_t i = 0; i < r.fieldCount; ++i) {
        const Field& f = r.fields[i];
        for (std::size_t e = 0; e < f.count; ++e) {
            if (f.wire == Wire::Record) {
                const ZelvoDINT s =
                    ReadRecord(c, *f.record, base + f.offset + e * f.record->size, in);
                if (s != ZELVO_STATUS_OK) {
                    return s;
                }
                continue;
            }
            if (f.wire != Wire::Address) {
                const std::size_t w = WidthOf(f.wire);
                std::uint64_t v;
                if (!in.Le(w, v)) {
                    return ZELVO_E_RETAIN_CONTENT;
                }
                if ((f.flags & kConsumer) == 0) {
                    StoreNative(rec + f.offset + e * w, w, v);
                }
                continue;
            }
            std::uint64_t kind, index, at;
            // All 6 bytes are read before the kind is judged, so the reader stands at the next
            // field in each branch that carries on.
            if (!in.Le(1, kind) || !in.Le(1, index) || !in.Le(4, at)) {
                return ZELVO_E_RETAIN_CONTENT;
            }
            const std::size_t offset = base + f.offset + e * sizeof(ZelvoADDRESS);
            if ((f.flags & kInput) != 0) {
                if (kind != kNull) {
                    return ZELVO_E_RETAIN_CONTENT;
                }
                // The staged copy began as a copy of the caller's record, so skipping the store
                // preserves the input address set there.
                continue; // the record's own value stays
            }
            if ((f.flags & kHeap) != 0 && kind == kIntoHeap) {
                std::uint64_t count;
                // Blocks must arrive numbered 0, 1, 2 and so on in walk order. The count is
                // checked against the bytes left before memory is acquired: with 40 bytes left and
                // 8 per element at most 5 are accepted. Dividing rather than multiplying keeps a
                // huge count from overflowing the test.
                if (index != c.heaps.n || at != 0 || c.heaps.n == kMaxHeapBlocks ||
                    !in.Le(4, count) || count == 0 || count > in.Left() / ElementWireSize(f.heap)) {
                    return ZELVO_E_RETAIN_CONTENT;
                }
                const std::uint64_t bytes = count * f.heap.elementSize;
                // The runtime takes sizes as 32 bits. An element can be larger in memory than on
                // the wire, through padding for instance, so the test on the payload does not
                // cover this.
                if (bytes > 0xFFFFFFFFu) {
                    return ZELVO_E_RETAIN_CONTENT;
                }
                ZelvoADDRESS address = 0;
                if (AcquireHeap(static_cast<UDINT>(bytes), &address) != 0) {
                    return ZELVO_E_MEMORY;
                }
                c.heaps.block[c.heaps.n] = {address, static_cast<std::size_t>(bytes),
                                            static_cast<std::uint32_t>(count), f.heap.elementSize};
                c.taken[c.heaps.n] = {offset, base + f.heap.countOffset, f.heap.countSize,
                                      static_cast<std::uint32_t>(count)};
                // Entered in the list before the elements are read: if ReadElements fails, the
                // release in Restore then includes this block.
                ++c.heaps.n;
                StoreAddress(c.staged + offset, address);
                if (!ReadElements(f.heap, reinterpret_cast<unsigned char*>(address),
                                  static_cast<std::uint32_t>(count), in)) {
                    return ZELVO_E_RETAIN_CONTENT;
                }
                continue;
            }
            // An address that owns heap memory may only be null at this point, as kIntoHeap was
            // handled above. Accepting another kind would leave the record owning memory that was
            // not acquired for it.
            if (kind > kElsewhere || ((f.flags & kHeap) != 0 && kind != kNull) ||
                c.nRefs == kMaxReferences) {
                return ZELVO_E_RETAIN_CONTENT;
            }
            if ((f.flags & kHeap) != 0) {
                // No memory: its count must say none, as the record's own code has it.
                if (c.nEmpty == kMaxHeapBlocks) {
                    return ZELVO_E_RETAIN_CONTENT;
                }
                c.empty[c.nEmpty++] = {offset, base + f.heap.countOffset, f.heap.countSize, 0};
            }
            // Holds for null and kElsewhere as well: Restore stores 0 for them, which overwrites
            // whatever the staged copy contained.
            c.refs[c.nRefs++] = {offset, static_cast<std::uint8_t>(kind),
                                 static_cast<std::uint8_t>(index), static_cast<std::uint32_t>(at)};
        }
    }
    // Runs after the fields of this record are read, so it judges the restored tags. Unless both
    // equal the expected tag, the valid byte is cleared; the restore itself still succeeds.
    if (r.complete.present) {
        const auto start = static_cast<ZelvoDINT>(LoadNative(rec + r.complete.startTag, 4));
        const auto end = static_cast<ZelvoDINT>(LoadNative(rec + r.complete.endTag, 4));
        if (start != r.complete.tag || end != r.complete.tag) {
            rec[r.complete.valid] = 0;
        }
    }
    return ZELVO_STATUS_OK;
}

// Every field but the inputs and the consumers' is 0.
bool HoldsNoState(const Record& r, const unsigned char* rec) {
    for (std::size_t i = 0; i < r.fieldCount; ++i) {
        const Field& f = r.fields[i];
        if ((f.flags & (kInput | kConsumer)) != 0) {
            continue;
        }
        if (f.wire == Wire::Record) {
            for (std::size_t e = 0; e < f.count; ++e) {
                if (!HoldsNoState(*f.record, rec + f.offset + e * f.record->size)) {
                    return false;
                }
            }
            continue;
        }
        const std::size_t w = f.wire == Wire::Address ? sizeof(ZelvoADDRESS) : WidthOf(f.wire);
        // Compares the bytes of the fields, so padding between them is not looked at. A REAL of
        // -0.0 counts as state, because its sign bit is set.
        for (std::size_t k = 0; k < w * f.count; ++k) {
            if (rec[f.offset + k] != 0) {
                return false;
            }
        }
    }
    return true;
}

void ReleaseAll(const Heaps& heaps) {
    for (std::size_t k = 0; k < heaps.n; ++k) {
        // The size must be the one the block was acquired with; the host runtime refuses a release
        // whose size differs and keeps the block held.
        HeapRelease(static_cast<UDINT>(heaps.block[k].bytes), heaps.block[k].address);
    }
}

} // namespace

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
    // The qualification is needed: an unqualified Crc32 would find this function first and call
    // itself.
    return zelvo::Crc32(data, size, crc);
}

std::size_t SnapshotSize(const Block& block, const void* inst) {
    if (inst == nullptr) {
        return 0;
    }
    // For a record of a 4-byte count and a heap address holding 3 elements of 4 bytes: 24 + (4 +
    // 6) + (4 + 12) + 4 = 54 bytes. The size varies with the heap contents, so it has to be asked
    // for again when they change.
    return kHeaderSize + WireSize(*block.record) +
           HeapWireBytes(*block.record, static_cast<const unsigned char*>(inst)) + kCrcSize;
}

ZelvoDINT Save(const Block& block, const void* inst, void* buffer, std::size_t size,
               std::size_t* needed) {
    if (inst == nullptr) {
        return ZELVO_E_RETAIN_NULL;
    }
    // Size, block list and payload are read from the instance in separate passes, so neither the
    // record nor its heap memory may change during the call.
    const std::size_t total = SnapshotSize(block, inst);
    if (needed != nullptr) {
        *needed = total;
    }
    if (buffer == nullptr && size != 0) {
        return ZELVO_E_RETAIN_NULL;
    }
    // A null buffer with size 0 is the way to ask for the size: *needed is already set, and the
    // call returns ZELVO_E_RETAIN_BUFFER_SIZE without writing anything.
    if (buffer == nullptr || size < total) {
        return ZELVO_E_RETAIN_BUFFER_SIZE;
    }
    auto* p = static_cast<unsigned char*>(buffer);
    Heaps heaps;
    CollectHeaps(*block.record, static_cast<const unsigned char*>(inst), heaps);
    Out out(p);
    for (std::uint8_t m : kMagic) {
        out.Le(1, m);
    }
    out.Le(2, ZELVO_SNAPSHOT_FORMAT);
    out.Le(2, kHeaderSize);
    out.Le(4, block.id);
    out.Le(4, kLibraryVersion);
    out.Le(4, block.layout);
    out.Le(4, total);
    // Here c keeps a reference to heaps, which must therefore outlive the SaveRecord call.
    SaveContext c{static_cast<const unsigned char*>(inst), block.record->size, heaps, block.record};
    SaveRecord(c, *block.record, static_cast<const unsigned char*>(inst), out);
    // Covers header and payload and must come last. The total includes the 4 bytes of the CRC
    // itself, which are left out of the sum.
    out.Le(4, Crc32(p, total - kCrcSize));
    return ZELVO_STATUS_OK;
}

// Works on a staged copy: checks the header, reads the payload into the copy and new heap memory,
// checks the counts, resolves the addresses, and copies the result over the record at the end. On
// any error the new memory is released and inst is left as it was.
ZelvoDINT Restore(const Block& block, void* inst, const void* snapshot, std::size_t size) {
    if (inst == nullptr || snapshot == nullptr) {
        return ZELVO_E_RETAIN_NULL;
    }
    const auto* s = static_cast<const unsigned char*>(snapshot);
    // Tested before the length, so that foreign data of 4 bytes or more is reported as a wrong
    // format even when it is short. Fewer than 4 bytes count as truncated.
    if (size >= sizeof kMagic && std::memcmp(s, kMagic, sizeof kMagic) != 0) {
        return ZELVO_E_RETAIN_FORMAT;
    }
    if (size < kHeaderSize + kCrcSize) {
        return ZELVO_E_RETAIN_TRUNCATED;
    }
    if (GetLe(s + 4, 2) != ZELVO_SNAPSHOT_FORMAT || GetLe(s + 6, 2) != kHeaderSize) {
        return ZELVO_E_RETAIN_FORMAT;
    }
    const std::uint64_t total = GetLe(s + 20, 4);
    if (total < kHeaderSize + kCrcSize) {
        return ZELVO_E_RETAIN_FORMAT;
    }
    // The buffer may be larger than the snapshot: what follows the stated total is ignored. From
    // here on the total, not size, sets the limits.
    if (total > size) {
        return ZELVO_E_RETAIN_TRUNCATED;
    }
    const std::size_t n = static_cast<std::size_t>(total);
    // Comes before the block id and the layout are compared, so that damage to those fields is
    // reported as a CRC error and not as a snapshot of another block.
    if (Crc32(s, n - kCrcSize) != GetLe(s + n - kCrcSize, 4)) {
        return ZELVO_E_RETAIN_CRC;
    }
    if (GetLe(s + 8, 4) != block.id) {
        return ZELVO_E_RETAIN_BLOCK;
    }
    if (GetLe(s + 16, 4) != block.layout) {
        return ZELVO_E_RETAIN_LAYOUT;
    }
    const Record& r = *block.record;
    auto* rec = static_cast<unsigned char*>(inst);
    // The record is about to be overwritten whole. Any heap address it still held would be lost
    // without a release, so a record with state is refused.
    if (!HoldsNoState(r, rec)) {
        return ZELVO_E_RETAIN_NOT_FRESH;
    }
    if (r.size > kMaxRecordBytes) {
        return ZELVO_E_RETAIN_CONTENT;
    }
    alignas(std::max_align_t) unsigned char staged[kMaxRecordBytes];
    // Starts from the caller's record because ReadRecord skips inputs and consumer fields; these
    // keep the values they have in inst.
    std::memcpy(staged, rec, r.size);
    RestoreContext c{};
    c.staged = staged;
    // The payload alone, without header and CRC: for a snapshot of 54 bytes, the 26 bytes from
    // offset 24.
    In in(s + kHeaderSize, n - kHeaderSize - kCrcSize);
    ZelvoDINT status = ReadRecord(c, r, 0, in);
    // Unread bytes mean that the payload does not match the table, even though the CRC was right.
    if (status == ZELVO_STATUS_OK && in.Left() != 0) {
        status = ZELVO_E_RETAIN_CONTENT;
    }
    // Each heap block as large as its record says.
    for (std::size_t k = 0; status == ZELVO_STATUS_OK && k < c.heaps.n; ++k) {
        const HeapTaken& t = c.taken[k];
        // The count field was read as an ordinary number, apart from the count stored with the
        // block. If they differed, the record would describe more or fewer elements than were
        // acquired.
        if (LoadNative(staged + t.countOffset, t.countSize) != t.count) {
            status = ZELVO_E_RETAIN_CONTENT;
        }
    }
    // Memory that no disable call would give back: refused.
    if (status == ZELVO_STATUS_OK && c.heaps.n != 0 && staged[block.enableOld] == 0) {
        status = ZELVO_E_RETAIN_CONTENT;
    }
    for (std::size_t k = 0; status == ZELVO_STATUS_OK && k < c.nEmpty; ++k) {
        if (LoadNative(staged + c.empty[k].countOffset, c.empty[k].countSize) != 0) {
            status = ZELVO_E_RETAIN_CONTENT;
        }
    }
    // The addresses, into the restored record and its new memory.
    for (std::size_t i = 0; status == ZELVO_STATUS_OK && i < c.nRefs; ++i) {
        const Reference& ref = c.refs[i];
        ZelvoADDRESS a = 0;
        if (ref.kind == kIntoRecord) {
            std::uint32_t ordinals = 0;
            std::size_t offset = 0;
            auto find = [&](std::uint32_t ordinal, std::size_t at) {
                offset = at;
                return ordinal == ref.at;
            };
            if (!Walk(r, 0, ordinals, find)) {
                status = ZELVO_E_RETAIN_CONTENT;
            }
            // Based on rec, not on staged: the staged copy ends with this call, and the address
            // must hold once the bytes are in the caller's record. Walk turns the ordinal into
            // this target's offset.
            a = reinterpret_cast<ZelvoADDRESS>(rec) + offset;
        } else if (ref.kind == kIntoHeap) {
            // Position must be below the element count, so a reference one past the end is
            // refused, which agrees with SaveAddress never writing one.
            if (ref.index >= c.heaps.n || ref.at >= c.heaps.block[ref.index].count) {
                status = ZELVO_E_RETAIN_CONTENT;
            } else {
                a = c.heaps.block[ref.index].address +
                    ref.at * c.heaps.block[ref.index].elementSize;
            }
        } else if (ref.index != 0 || ref.at != 0) {
            status = ZELVO_E_RETAIN_CONTENT;
        }
        StoreAddress(staged + ref.offset, a);
    }
    if (status != ZELVO_STATUS_OK) {
        ReleaseAll(c.heaps);
        return status;
    }
    // The first write to the caller's record, made after the last check that can fail. From here
    // the record owns the new heap blocks.
    std::memcpy(rec, staged, r.size);
    return ZELVO_STATUS_OK;
}

} // namespace zelvo::retain

extern "C" size_t ZelvoSnapshotLength(const void* snapshot, size_t size) {
    using namespace zelvo::retain;
    const auto* s = static_cast<const unsigned char*>(snapshot);
    if (s == nullptr || size < kHeaderSize + kCrcSize ||
        std::memcmp(s, kMagic, sizeof kMagic) != 0 || GetLe(s + 4, 2) != ZELVO_SNAPSHOT_FORMAT ||
        GetLe(s + 6, 2) != kHeaderSize) {
        return 0;
    }
    // Reads the length from the header without computing the CRC, so a result other than 0 does
    // not mean that Restore will accept the contents. A total greater than size gives 0, so the
    // length returned never exceeds the buffer.
    const std::uint64_t total = GetLe(s + 20, 4);
    return total < kHeaderSize + kCrcSize || total > size ? 0 : static_cast<std::size_t>(total);
}
