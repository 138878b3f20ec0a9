// SPDX-License-Identifier: Apache-2.0
// Instances never interfere and the library keeps no state between calls: the same input
// sequences give bit-identical outputs whether an instance runs alone or among many others,
// interleaved in random order, from several threads (one per task), each with its own cycle time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/blocks/controllers.hpp"
#include "fuzz/blocks/elements.hpp"
#include "fuzz/blocks/modulation.hpp"
#include "fuzz/blocks/tuning.hpp"
#include "fuzz/scenarios.hpp"

namespace {

using zelvo::fuzz::Block;
using zelvo::fuzz::Bytes;
using zelvo::fuzz::Runner;
using zelvo::fuzz::RunOptions;

constexpr RunOptions kShared{.ownsHost = false, .abortOnFailure = false};

// One task: a thread with its own cycle time.
constexpr std::uint32_t kTaskCycleUs[] = {10000, 1000, 2500, 100000};
constexpr int kScenariosPerBlock = 3;
constexpr int kCopies = 2; // instances per scenario and task
constexpr int kScenarioSteps = 300;

std::vector<const Block*> AllBlocks() {
    std::vector<const Block*> blocks;
    const std::span<const Block* const> families[] = {
        zelvo::fuzz::elements::kFamily, zelvo::fuzz::controllers::kFamily,
        zelvo::fuzz::tuning::kFamily, zelvo::fuzz::modulation::kFamily};
    for (std::span<const Block* const> family : families) {
        for (const Block* b : family) {
            if (b != nullptr) {
                blocks.push_back(b);
            }
        }
    }
    return blocks;
}

struct Instance {
    const Block* block;
    std::vector<std::uint8_t> script; // without the selector byte
    std::size_t reference;            // index of the trace of this script run alone
    std::vector<std::uint64_t> trace;
    std::string findings;
};

// The trace of a script run alone: in a child process forked before this process has called any
// block, so that not even state the library might keep between calls (a static set by the first
// call, say) can reach it.
std::vector<std::uint64_t> RunAlone(const Block& b, const std::vector<std::uint8_t>& script,
                                    std::uint32_t cycleUs, std::string& findings) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ZelvoHostSetCycleTime(cycleUs);
        Runner r(b, kShared);
        r.RunAll(Bytes(script.data(), script.size()));
        const std::string& f = r.Findings().First();
        std::vector<std::uint64_t> out = {r.Trace().size(), f.size()};
        out.insert(out.end(), r.Trace().begin(), r.Trace().end());
        std::string message = f;
        message.resize((f.size() + 7) / 8 * 8);
        const auto* bytes = reinterpret_cast<const char*>(out.data());
        std::string all(bytes, out.size() * sizeof(std::uint64_t));
        all += message;
        for (std::size_t done = 0; done < all.size();) {
            const ssize_t n = write(fds[1], all.data() + done, all.size() - done);
            if (n <= 0) {
                _exit(1);
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string all;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
        all.append(chunk, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || all.size() < 16) {
        ADD_FAILURE() << b.name << ": the run alone did not complete";
        return {};
    }
    // The head's counts are 64-bit on every target; they are checked against what arrived before
    // they size anything (size_t may be 32 bits).
    std::uint64_t head[2];
    std::memcpy(head, all.data(), sizeof head);
    const std::uint64_t rest = all.size() - sizeof head;
    if (head[0] > rest / sizeof(std::uint64_t) ||
        head[1] > rest - head[0] * sizeof(std::uint64_t)) {
        ADD_FAILURE() << b.name << ": the run alone sent a malformed trace";
        return {};
    }
    const auto samples = static_cast<std::size_t>(head[0]);
    std::vector<std::uint64_t> trace(samples);
    std::memcpy(trace.data(), all.data() + sizeof head, samples * sizeof(std::uint64_t));
    findings.assign(all.data() + sizeof head + samples * sizeof(std::uint64_t),
                    static_cast<std::size_t>(head[1]));
    return trace;
}

// Runs the instances of one task, one step each in a fresh random order per round, until every
// script is used up.
void RunTask(std::vector<Instance*> instances, std::uint32_t cycleUs, std::uint32_t seed) {
    ZelvoHostSetCycleTime(cycleUs);
    std::mt19937 rng(seed);
    std::vector<std::unique_ptr<Runner>> runners;
    std::vector<Bytes> cursors;
    for (Instance* in : instances) {
        runners.push_back(std::make_unique<Runner>(*in->block, kShared));
        cursors.emplace_back(in->script.data(), in->script.size());
    }
    std::vector<std::size_t> live(instances.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        live[i] = i;
    }
    while (!live.empty()) {
        std::shuffle(live.begin(), live.end(), rng);
        for (auto it = live.begin(); it != live.end();) {
            if (runners[*it]->Step(cursors[*it])) {
                ++it;
                continue;
            }
            runners[*it]->Finish();
            instances[*it]->trace = runners[*it]->Trace();
            instances[*it]->findings = runners[*it]->Findings().First();
            it = live.erase(it);
        }
    }
}

TEST(Isolation, InterleavedInstancesInSeveralTasksMatchEachInstanceRunAlone) {
    const auto blocks = AllBlocks();
    ASSERT_FALSE(blocks.empty());

    // References: every scenario alone, at every task's cycle time, before anything else runs.
    std::vector<std::vector<std::uint64_t>> references;
    std::vector<Instance> instances;
    std::uint32_t seed = 1;
    for (const Block* b : blocks) {
        for (int s = 0; s < kScenariosPerBlock; ++s) {
            const auto bytes = zelvo::fuzz::RandomScenario(*b, seed++, kScenarioSteps).Data();
            const std::vector<std::uint8_t> script(bytes.begin() + 1, bytes.end());
            for (std::uint32_t cycleUs : kTaskCycleUs) {
                std::string findings;
                references.push_back(RunAlone(*b, script, cycleUs, findings));
                EXPECT_EQ(findings, "") << "run alone";
                for (int c = 0; c < kCopies; ++c) {
                    instances.push_back({b, script, references.size() - 1, {}, {}});
                }
            }
        }
    }
    ZelvoHostSetCycleTime(10000);

    // Instance k belongs to the task of its cycle time.
    std::vector<std::vector<Instance*>> tasks(std::size(kTaskCycleUs));
    for (std::size_t k = 0; k < instances.size(); ++k) {
        tasks[(k / kCopies) % std::size(kTaskCycleUs)].push_back(&instances[k]);
    }
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        threads.emplace_back(RunTask, tasks[t], kTaskCycleUs[t],
                             static_cast<std::uint32_t>(100 + t));
    }
    for (auto& th : threads) {
        th.join();
    }

    for (const Instance& in : instances) {
        const auto& ref = references[in.reference];
        EXPECT_EQ(in.findings, "") << in.block->name;
        ASSERT_EQ(in.trace.size(), ref.size()) << in.block->name;
        const auto diverged = std::mismatch(in.trace.begin(), in.trace.end(), ref.begin());
        EXPECT_TRUE(diverged.first == in.trace.end())
            << in.block->name << ": outputs differ from the instance run alone from call "
            << (diverged.first - in.trace.begin()) + 1;
    }
}

} // namespace
