// The lines startbench prints for one profile size. A figure that was not
// measured (the profile's lock never seen held) prints "n/a", and no ratio
// is made from it.
#pragma once

#include <optional>
#include <string>

namespace startbench {

/// Seconds from the daemon's start to each step of one start.
struct Start {
    /// The end of the load; empty when the profile's lock was not seen held.
    std::optional<double> loaded;
    double link = 0, hooking = 0, answer = 0;
};

/// "  N applications M MiB: loaded ... link ... hooking ... first answer ...".
std::string stepsLine(unsigned applications, double fileMiB, const Start& start);

/// What the profile adds to the reference start `base`, beside the chunked
/// read of the file (`read`, seconds): the whole addition, the load's part
/// and their ratios to the read. The load's part and its ratio need the end
/// of the load of both starts.
std::string additionLine(const Start& start, const Start& base, double read);

} // namespace startbench
