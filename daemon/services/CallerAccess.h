// What a command's sender could reach itself. The daemon runs as root; it
// must not tell a caller anything about a file the caller could not stat.
#pragma once

#include <string>
#include <vector>

#include "CommandData.h"

namespace AppProtection {

enum class Reach {
    Reachable, ///< stat succeeds, and a folder opens for reading
    Missing,   ///< the caller, too, is told there is nothing there
    Denied,    ///< anything else: the caller may not know what is there
};

/// For each of `paths`, as `sender` sees it: stat, and for a folder when
/// `openFolders`, an open for reading. Root reaches everything without a
/// look (the daemon's own answers follow); a sender the hub did not name,
/// and a path holding a NUL, reach nothing. The looks run on a thread of
/// their own that takes the sender's file-system identity and ends before
/// this returns; no thread that serves anything else changes identity.
std::vector<Reach> callerReach(const HVO::SenderCredentials& sender, const std::vector<std::string>& paths,
                               bool openFolders);

} // namespace AppProtection
