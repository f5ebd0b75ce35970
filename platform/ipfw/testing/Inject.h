// The test build of the ipfw program (inject_main.cpp) reads its next
// failure from this file; the shipped program never looks at it.
#pragma once

namespace ipfw {

/// The next failure of the test build (inject_main.cpp reads it).
constexpr const char* kInjectFile = "/usr/local/Vantrel/ipfw/inject";

} // namespace ipfw
