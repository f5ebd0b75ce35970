// Loaded with LD_PRELOAD into a program of libportward (the firewall
// service) by the tests that run it as a process: sysctlbyname honours the
// state folder's <name>.fail files there too.
#include "FailFileSysctl.h"

namespace {

ipfwtest::FailFileSysctl g_installed;

} // namespace
