// The test framework refuses on request: what the next
// createInstance and its registrations fail with.
#pragma once

namespace HVOEnterprise {
namespace control {

/// FROM_ENV reads AGENTBRIDGE_FAIL at createInstance: "create" (no
/// instance), "property" or "policy" (that registration refused), "throw"
/// (the property-collection registration throws std::runtime_error);
/// anything else or unset fails nothing.
enum class Failure { FROM_ENV, NONE, CREATE, PROPERTY, POLICY, THROW };

/// Installs the test framework (it lives as long as the program) with
/// `failure` for the next createInstance.
void setFailure(Failure failure);

} // namespace control
} // namespace HVOEnterprise
