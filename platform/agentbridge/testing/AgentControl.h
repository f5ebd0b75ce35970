// The agent as a console drives it, in process: the console of the instance
// the test framework (AgentFailure.h) admitted last. Test-only: a product uses
// HvoAgent.h only, and the shipped library serves the console on its control
// socket alone.
#pragma once

#include <string>

#include "AgentFramework.h"

namespace HVOEnterprise {
namespace control {

using Status = AgentConsole::Status;
using Result = AgentConsole::Result;
using Counts = AgentConsole::Counts;

/// False when there is no agent instance.
bool status(Status& out);

/// Each call runs on the agent's thread, after every call queued before it;
/// these wait until it ran, or until the agent is released before it ran
/// (OUT_NO_SERVICE, "agent released"). Without an instance: OUT_NO_SERVICE,
/// "no agent".
Result enforcePolicy(const std::wstring& name, const SectionsHandle& sections);
/// The service inserts into `sections` (also the keys before a throw).
Result collectProperties(bool collectAll, SectionsHandle& sections);
/// Calls the product's log callback with `text`; OUT_TRUE once it returned.
Result log(AgentLogCategory category, const std::wstring& text);

/// False when there is no agent instance.
bool counts(Counts& out);

/// Where the next instance the test framework admits listens; empty: no
/// control socket. The default is agentwire::kSocketPath. Installs the test
/// framework.
void setSocketPath(const std::string& path);

} // namespace control
} // namespace HVOEnterprise
