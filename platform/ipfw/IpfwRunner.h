// How the stand-in starts the ipfw tool and collects its status (the
// platform's spawn and wait, Platform.h).
//
// The program found through PATH is started with vfork and execvp (no fork:
// the host is threaded, and a forked copy of a large host costs more than
// the tool itself), asking first for SIGKILL when the starting thread ends,
// and reaped with waitpid.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace ipfw {

/// As Platform::spawn.
pid_t spawnProgram(const std::vector<std::string>& args, int outFd);

/// As Platform::wait.
int waitProgram(pid_t child, int& status);

} // namespace ipfw
