// Preloaded into appwardd by the start-failure scenario of e2e.py: the
// controller's constructor reads ThreadPollInterval (and nothing else does),
// so taking that read over from libwardconf makes the constructor throw.
// The message holds an escape sequence and a non-ASCII letter, which
// standard error must show escaped.
#include <stdexcept>

#include "ConfigController.h"

int AppProtection::ConfigController::getThreadPollInterval()
{
    throw std::runtime_error("ThreadPollInterval refused by the test \x1b[2J \xc3\xa9");
}
