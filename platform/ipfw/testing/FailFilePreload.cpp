// Loaded with LD_PRELOAD into a program of libportward (the firewall
// service) by the tests that run it as a process: sysctlbyname honours the
// state folder's <name>.fail files there too. The programs it starts (ipfw)
// run without it: they have no installer to bind to.
#include <cstdlib>

#include "FailFileSysctl.h"

namespace {

struct Install {
    Install() { ::unsetenv("LD_PRELOAD"); }
    ipfwtest::FailFileSysctl failing;
} g_install;

} // namespace
