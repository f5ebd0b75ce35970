// What a service traces of a failure it swallows: one ladder of the kinds
// its callers meet, so that each catch says the same for the same failure.
#pragma once

namespace AppProtection {

/// Traces the exception being handled as "<where> - <kind>: <message>" at
/// level 0 of `levelVar`: an archive's ("Archive exception"), the broker's
/// ("HVOException"), the profile's and any other standard one
/// ("Exception"); anything else as "<where> - Unknown exception". Call only
/// inside a catch block.
void traceCaughtException(const int& levelVar, const char* where) noexcept;

} // namespace AppProtection
