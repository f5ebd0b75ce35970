// A module's whole life on the broker for a small client program: register,
// serve until SIGTERM or SIGINT, release.
#pragma once

#include "HVOCommBroker.h"

namespace HVO {

/// Registers as module `id` with `commands` and `logs` (null: none) on the
/// hub at kHvoSocketPath and serves until SIGTERM or SIGINT stops the
/// broker; the broker is released on every way out. 0, or 2 when the broker
/// threw (its message on standard error after "`program`: ").
int serveModule(const char* program, int id, CommandInterface* commands, LogInterface* logs);

} // namespace HVO
