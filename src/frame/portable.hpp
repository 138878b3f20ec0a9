// SPDX-License-Identifier: Apache-2.0
// The two C++20 library facilities the blocks use, for every toolchain: BitCast (std::bit_cast)
// and AtomicRef (std::atomic_ref). Where the C++ library provides them they are the standard
// ones; where it does not (the libc++ of emscripten 3.1, for one), the same operations are
// built on the compiler's __builtin_bit_cast and __atomic builtins, which the standard ones
// are made of. Either way a REAL keeps its bit pattern and every access is one atomic load or
// store with the memory order asked for.
#pragma once

#include <atomic>
#include <bit>
#include <type_traits>

namespace zelvo {

#if defined(__cpp_lib_bit_cast)
using std::bit_cast;
#else
template <class To, class From>
requires(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> &&
         std::is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
#endif

#if defined(__cpp_lib_atomic_ref)
template <class T>
using AtomicRef = std::atomic_ref<T>;
#else
// The part of std::atomic_ref that the blocks use: construction on an object, load, store and
// is_always_lock_free.
template <class T>
requires std::is_trivially_copyable_v<T>
class AtomicRef {
public:
    static constexpr bool is_always_lock_free = __atomic_always_lock_free(sizeof(T), 0);

    explicit AtomicRef(T& object) noexcept : object_(&object) {}

    T load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        T value{};
        __atomic_load(object_, &value, Order(order));
        return value;
    }

    void store(T value, std::memory_order order = std::memory_order_seq_cst) const noexcept {
        __atomic_store(object_, &value, Order(order));
    }

private:
    static constexpr int Order(std::memory_order order) noexcept {
        switch (order) {
        case std::memory_order_relaxed:
            return __ATOMIC_RELAXED;
        case std::memory_order_consume:
            return __ATOMIC_CONSUME;
        case std::memory_order_acquire:
            return __ATOMIC_ACQUIRE;
        case std::memory_order_release:
            return __ATOMIC_RELEASE;
        case std::memory_order_acq_rel:
            return __ATOMIC_ACQ_REL;
        case std::memory_order_seq_cst:
            break;
        }
        return __ATOMIC_SEQ_CST;
    }

    T* object_;
};
#endif

// A full barrier: a store before it is visible to other threads before a load after it is made
// (a store-release followed by a load-acquire promises that too, but an emulator seen here,
// qemu-aarch64 on x86, ran the pair without a barrier). ThreadSanitizer supports no fence (GCC
// refuses one); it runs every atomic access sequentially consistent anyway, so there the barrier
// is left out.
inline void StoreLoadBarrier() noexcept {
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

} // namespace zelvo
