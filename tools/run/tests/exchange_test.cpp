// SPDX-License-Identifier: Apache-2.0
// The lock-free exchange between a task and the threads around it: whole values only, in
// order, the writer never waiting. Also built by the ThreadSanitizer build (make test-tsan).
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exchange.hpp"

namespace zelvo::run {
namespace {

struct Image {
    std::uint64_t words[100]; // the size of a device's register image
};

TEST(RunExchange, ReadersSeeWholeValuesInOrder) {
    Exchange<Image> exchange;
    Image first;
    EXPECT_EQ(exchange.Read(first), 0u);
    EXPECT_EQ(first.words[99], 0u);
    constexpr std::uint64_t kWrites = 20000;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> torn{0};
    std::atomic<std::uint64_t> backwards{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::uint64_t last = 0;
            while (!done.load()) {
                Image v;
                const std::uint64_t version = exchange.Read(v);
                for (std::uint64_t w : v.words) {
                    torn += w != v.words[0] ? 1 : 0;
                }
                backwards += v.words[0] < last || version != v.words[0] ? 1 : 0;
                last = v.words[0];
            }
        });
    }
    Image v{};
    for (std::uint64_t n = 1; n <= kWrites; ++n) {
        for (auto& w : v.words) {
            w = n;
        }
        exchange.Publish(v);
    }
    done.store(true);
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(backwards.load(), 0u);
    EXPECT_EQ(exchange.Version(), kWrites);
}

// The lockstep handshake: the task publishes outputs and waits for inputs that answer them.
TEST(RunExchange, TaskAndIoThreadInLockstep) {
    struct Out {
        std::uint64_t cycle;
        float value;
    };
    struct In {
        std::uint64_t round;
        float value;
    };
    Exchange<Out> outputs;
    Exchange<In> inputs;
    std::atomic<bool> stop{false};
    std::thread io([&] {
        std::uint64_t handled = 0;
        while (!stop.load()) {
            Out o;
            outputs.Read(o);
            if (o.cycle != handled) {
                handled = o.cycle;
                inputs.Publish(In{handled, o.value + 1.0f}); // the plant: one step
            }
        }
    });
    float x = 0.0f;
    for (std::uint64_t k = 1; k <= 2000; ++k) {
        outputs.Publish(Out{k, x});
        In in{};
        while (inputs.Read(in) == 0 || in.round < k) {
        }
        x = in.value;
    }
    stop.store(true);
    io.join();
    EXPECT_EQ(x, 2000.0f);
}

} // namespace
} // namespace zelvo::run
