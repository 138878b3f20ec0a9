// SPDX-License-Identifier: Apache-2.0
// The retain file: a writer killed at any instant leaves the last completed generation or the
// one it was writing, complete; a flipped bit anywhere is refused; real snapshots go through it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "retain/lockstep.hpp"
#include "zelvo/retain_file.h"

namespace {

// A directory of the test's own, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/zelvo-retain-XXXXXX";
        path_ = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~TempDir() {
        for (const char* f : {"/retain.bin", "/retain.bin.tmp"}) {
            ::unlink((path_ + f).c_str());
        }
        ::rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The data of generation g: its length and bytes follow from g alone.
std::vector<unsigned char> Generation(std::uint32_t g) {
    zelvo::retain_test::Rng rng(g);
    std::vector<unsigned char> data(64 + rng.Below(20000));
    for (unsigned char& c : data) {
        c = static_cast<unsigned char>(rng.Next());
    }
    return data;
}

// A writer process that writes generation after generation from `first` on and reports each one
// completed through the pipe, until it is killed.
[[noreturn]] void Writer(const std::string& file, std::uint32_t first, int report) {
    for (std::uint32_t g = first;; ++g) {
        const std::vector<unsigned char> data = Generation(g);
        if (ZelvoHostRetainWrite(file.c_str(), data.data(), data.size(), g) != ZELVO_STATUS_OK) {
            _exit(3);
        }
        if (::write(report, &g, sizeof g) != static_cast<ssize_t>(sizeof g)) {
            _exit(4);
        }
    }
}

TEST(RetainFile, KilledWriterLeavesACompleteGeneration) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "/retain.bin";
    zelvo::retain_test::Rng rng(2027);
    std::uint32_t completed = 0; // the last generation a writer reported
    std::uint32_t read = 0;      // the generation read after the last kill
    std::vector<unsigned char> buffer(32768);
    int kills = 0, advanced = 0;
    const auto start = std::chrono::steady_clock::now();
    for (; kills < 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(8);
         ++kills) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            Writer(file, read + 1, fds[1]);
        }
        ::close(fds[1]);
        // Killed after 0 to 4 ms: before, during or after one or more generations; every tenth
        // writer gets 50 ms more, so that generations complete also where writing is slow (an
        // emulated target, the sanitizers).
        const long us = static_cast<long>(rng.Below(4000)) + (kills % 10 == 9 ? 50000 : 0);
        const timespec pause{0, us * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        for (std::uint32_t g; ::read(fds[0], &g, sizeof g) == static_cast<ssize_t>(sizeof g);) {
            completed = g;
        }
        ::close(fds[0]);

        std::size_t length = 0;
        std::uint32_t generation = 0;
        const ZelvoDINT s =
            ZelvoHostRetainRead(file.c_str(), buffer.data(), buffer.size(), &length, &generation);
        if (s == ZELVO_E_RETAIN_NO_FILE) {
            ASSERT_EQ(completed, 0u) << "a completed generation was lost";
            continue;
        }
        ASSERT_EQ(s, ZELVO_STATUS_OK) << "refused after kill " << kills;
        // The last completed generation, or the next one if its rename was done but not yet
        // reported; never an older one.
        ASSERT_TRUE(generation == completed || generation == completed + 1)
            << generation << " read, " << completed << " completed";
        const std::vector<unsigned char> expected = Generation(generation);
        ASSERT_EQ(length, expected.size());
        ASSERT_EQ(std::memcmp(buffer.data(), expected.data(), length), 0);
        advanced += generation > read;
        read = generation;
        completed = generation;
    }
    std::printf("%d kills, %d of them after a new generation, last generation %u\n", kills,
                advanced, read);
    EXPECT_GE(kills, 100);
    EXPECT_GE(advanced, kills / 20);
}

TEST(RetainFile, FlippedBitIsRefused) {
    TempDir dir;
    const std::string file = dir.path() + "/retain.bin";
    const std::vector<unsigned char> data = Generation(7);
    ASSERT_EQ(ZelvoHostRetainWrite(file.c_str(), data.data(), 100, 7), ZELVO_STATUS_OK);
    std::vector<unsigned char> image;
    {
        FILE* f = std::fopen(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        for (int c; (c = std::fgetc(f)) != EOF;) {
            image.push_back(static_cast<unsigned char>(c));
        }
        std::fclose(f);
    }
    ASSERT_EQ(image.size(), 16u + 100u + 4u);
    std::vector<unsigned char> buffer(1000);
    for (std::size_t bit = 0; bit < image.size() * 8; ++bit) {
        std::vector<unsigned char> damaged = image;
        damaged[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(damaged.data(), 1, damaged.size(), f);
        std::fclose(f);
        std::size_t length = 0;
        const ZelvoDINT s =
            ZelvoHostRetainRead(file.c_str(), buffer.data(), buffer.size(), &length, nullptr);
        ASSERT_TRUE(s == ZELVO_E_RETAIN_CRC || s == ZELVO_E_RETAIN_FORMAT ||
                    s == ZELVO_E_RETAIN_TRUNCATED)
            << "bit " << bit << ": " << s;
    }
    // Cut short anywhere.
    for (std::size_t n = 0; n < image.size(); ++n) {
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(image.data(), 1, n, f);
        std::fclose(f);
        const ZelvoDINT s =
            ZelvoHostRetainRead(file.c_str(), buffer.data(), buffer.size(), nullptr, nullptr);
        ASSERT_TRUE(s == ZELVO_E_RETAIN_TRUNCATED || s == ZELVO_E_RETAIN_FORMAT) << n;
    }
    // Too small a buffer: the length is reported.
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    std::size_t length = 0;
    EXPECT_EQ(ZelvoHostRetainRead(file.c_str(), buffer.data(), 10, &length, nullptr),
              ZELVO_E_RETAIN_BUFFER_SIZE);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(ZelvoHostRetainWrite(nullptr, data.data(), 1, 0), ZELVO_E_RETAIN_NULL);
    EXPECT_EQ(
        ZelvoHostRetainRead((dir.path() + "/none").c_str(), buffer.data(), 1, nullptr, nullptr),
        ZELVO_E_RETAIN_NO_FILE);
    EXPECT_EQ(ZelvoHostRetainWrite("/nonexistent-dir/x", data.data(), 1, 0), ZELVO_E_RETAIN_IO);
}

// The snapshots of every block, one after the other in one file, restore into fresh records.
TEST(RetainFile, HoldsTheSnapshotsOfManyBlocks) {
    TempDir dir;
    const std::string file = dir.path() + "/retain.bin";
    std::vector<std::unique_ptr<zelvo::retain_test::Lockstep>> runs;
    std::vector<unsigned char> data;
    for (const zelvo::fuzz::Block* b : zelvo::retain_test::AllBlocks()) {
        runs.push_back(std::make_unique<zelvo::retain_test::Lockstep>(*b, 3, true));
        for (int i = 0; i < 200; ++i) {
            runs.back()->Step();
        }
        const auto s = zelvo::retain_test::Snapshot(runs.back()->Table(), runs.back()->Original());
        data.insert(data.end(), s.begin(), s.end());
    }
    ASSERT_EQ(ZelvoHostRetainWrite(file.c_str(), data.data(), data.size(), 1), ZELVO_STATUS_OK);
    std::vector<unsigned char> back(data.size());
    std::size_t length = 0;
    ASSERT_EQ(ZelvoHostRetainRead(file.c_str(), back.data(), back.size(), &length, nullptr),
              ZELVO_STATUS_OK);
    std::size_t at = 0;
    for (auto& run : runs) {
        const std::size_t n = ZelvoSnapshotLength(back.data() + at, length - at);
        ASSERT_GT(n, 0u);
        const std::vector<unsigned char> one(back.begin() + static_cast<long>(at),
                                             back.begin() + static_cast<long>(at + n));
        ASSERT_EQ(run->SaveAndRestore(&one), ZELVO_STATUS_OK);
        std::string why;
        for (int i = 0; i < 50; ++i) {
            run->Step();
            ASSERT_TRUE(run->Same(&why)) << why;
        }
        at += n;
    }
    EXPECT_EQ(at, length);
}

} // namespace
