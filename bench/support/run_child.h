// Runs one program as a child of a benchmark and says what it cost: the
// benchmarks time the converters as separate processes, the way the window
// program runs them.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace orvanel::bench {

// What one run of a child cost.
struct Usage {
    double wall = 0, user = 0, sys = 0;
    long max_rss_kb = 0;
};

// Runs args[0] (a path) with args, our environment plus the settings in
// `env` (NAME=value, which come first and so win), and its standard output
// sent to the file `out` (/dev/null by default; an empty name keeps ours);
// throws when it cannot start or does not exit with status 0.
inline Usage run_child(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {},
                       const std::string& out = "/dev/null") {
    std::vector<std::string> envs(env);
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const Usage u{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  seconds(ru.ru_utime), seconds(ru.ru_stime), ru.ru_maxrss};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
    return u;
}

}  // namespace orvanel::bench
