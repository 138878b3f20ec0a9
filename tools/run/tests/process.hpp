// SPDX-License-Identifier: Apache-2.0
// Programs started by a test: their output in a file, ended by their process id, every wait
// bounded.
#pragma once

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelvo::run::test {

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Child {
public:
    // Starts args[0] with stdout and stderr into out_path.
    Child(const std::vector<std::string>& args, std::string out_path) : out_(std::move(out_path)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return Slurp(out_); }

    // Waits up to seconds for the exit; the exit status, or -1 when it did not end (then it is
    // killed).
    int Wait(double seconds) {
        if (pid_ <= 0) {
            return exit_;
        }
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Kill();
        return -1;
    }
    void Signal(int sig) {
        if (pid_ > 0) {
            kill(pid_, sig);
        }
    }
    // Ends it by its pid: SIGTERM, then SIGKILL after two seconds.
    void Kill() {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The port in the first line matching "... on HOST:PORT", waiting up to seconds; 0 if none.
    int Port(const std::string& pattern, double seconds) const {
        const std::regex re(pattern + " on [^ ]*:([0-9]+)");
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            std::smatch m;
            const std::string out = output();
            if (std::regex_search(out, m, re)) {
                return std::stoi(m[1]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

private:
    std::string out_;
    pid_t pid_ = -1;
    int exit_ = -1;
};

// Runs a program to its end (bounded); its exit status and output.
inline std::pair<int, std::string> RunProgram(const std::vector<std::string>& args,
                                              const std::string& out_path, double seconds) {
    Child c(args, out_path);
    const int rc = c.Wait(seconds);
    return {rc, c.output()};
}

// A CSV table as zelvo-sim and zelvo-run write it.
struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    explicit Csv(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        bool first = true;
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::stringstream s(line);
            std::string cell;
            while (std::getline(s, cell, ',')) {
                cells.push_back(cell);
            }
            if (!line.empty() && line.back() == ',') {
                cells.emplace_back();
            }
            if (first) {
                header = cells;
                first = false;
            } else {
                rows.push_back(cells);
            }
        }
    }
    int Col(const std::string& name) const {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

} // namespace zelvo::run::test
