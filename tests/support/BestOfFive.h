// A program's best of five runs, as the growth benchmarks time a tool: its
// CPU (user + system, which a shared machine's load moves less) and its wall
// time, each the least of the five.
#pragma once

#include "Spawn.h"

#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace benchsupport {

struct RunTimes {
    double cpu = -1;  // seconds; -1 when a run failed
    double wall = -1;
};

/// Runs argv five times, standard output on /dev/null; all -1 when a run
/// failed or exited other than 0.
inline RunTimes bestOfFive(const std::vector<std::string>& argv)
{
    RunTimes best;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = wardtest::spawn(argv, "/dev/null");
        int status = 0;
        struct rusage ru{};
        if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return RunTimes{};
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
                           + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        best.cpu = best.cpu < 0 || cpu < best.cpu ? cpu : best.cpu;
        best.wall = best.wall < 0 || wall < best.wall ? wall : best.wall;
    }
    return best;
}

} // namespace benchsupport
