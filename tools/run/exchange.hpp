// SPDX-License-Identifier: Apache-2.0
// Values handed between a task and the threads around it (I/O, HMI, live line) without a lock:
// a sequence lock over atomic words. The writer never waits; a reader retries while a write is
// in progress and never sees a torn value. Neither side allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zelvo::run {

template <class T>
class Exchange {
    static_assert(std::is_trivially_copyable_v<T>, "exchanged values are copied word by word");
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

public:
    Exchange() = default; // all words 0: a value-initialised T, version 0

    // One writer only.
    void Publish(const T& value) {
        std::array<std::uint64_t, kWords> words{};
        std::memcpy(words.data(), &value, sizeof(T));
        const std::uint64_t s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed); // odd: a write in progress
        // Release stores: a reader that sees one of these words also sees the odd count.
        for (std::size_t i = 0; i < kWords; ++i) {
            words_[i].store(words[i], std::memory_order_release);
        }
        seq_.store(s + 2, std::memory_order_release);
    }

    // Any number of readers. Returns the number of values published before this one.
    std::uint64_t Read(T& value) const {
        std::array<std::uint64_t, kWords> words{};
        std::uint64_t before = 0;
        for (;;) {
            before = seq_.load(std::memory_order_acquire);
            if ((before & 1u) != 0) {
                continue;
            }
            for (std::size_t i = 0; i < kWords; ++i) {
                words[i] = words_[i].load(std::memory_order_acquire);
            }
            if (seq_.load(std::memory_order_relaxed) == before) {
                break;
            }
        }
        std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
        return before / 2;
    }

    std::uint64_t Version() const { return seq_.load(std::memory_order_acquire) / 2; }

private:
    std::atomic<std::uint64_t> seq_{0};
    std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

} // namespace zelvo::run
