// The machine's load average, which every benchmark prints beside its times.
#pragma once

#include <fstream>
#include <string>

namespace benchsupport {

/// The 1, 5 and 15 minute averages of /proc/loadavg, one blank between them.
inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace benchsupport
