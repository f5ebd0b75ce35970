// The management framework around the agent: what it answers a product that
// creates an agent and registers its services, and where the console reaches
// the agent it admitted. The stand-in's own framework admits every request
// and lays the control socket out at agentwire::kSocketPath; the checks
// HvoAgent makes itself (one instance, the access string, a null service)
// come on top of it. This is the library's one seam: setAgentFramework.
#pragma once

#include <memory>
#include <string>

#include "AgentWire.h"
#include "HvoAgent.h"

namespace HVOEnterprise {

/// What the console asks of a live agent: the requests its control socket
/// serves. Each call into the product runs on the agent's thread, after
/// every call queued before it, and is waited for; once the agent is
/// released the calls answer OUT_NO_SERVICE, "agent released".
class AgentConsole {
public:
    struct Status {
        std::string softwareId;
        std::string agentId;
        std::string processId;
        std::string accessString;
        std::wstring logDirectory;
        agentwire::ServiceState property = agentwire::NEVER_OFFERED;
        agentwire::ServiceState policy = agentwire::NEVER_OFFERED;
    };
    struct Result {
        agentwire::Outcome outcome = agentwire::OUT_NO_SERVICE;
        std::string message; ///< the exception's text, or why nothing was called
    };
    struct Counts {
        unsigned reloads = 0;
        unsigned unloads = 0;
    };

    virtual ~AgentConsole() = default;
    virtual Status status() = 0;
    virtual Result enforcePolicy(const std::wstring& name, const SectionsHandle& sections) = 0;
    /// The service inserts into `sections` (also the keys before a throw).
    virtual Result collectProperties(bool collectAll, SectionsHandle& sections) = 0;
    /// Calls the product's log callback with `text`; OUT_TRUE once it returned.
    virtual Result log(AgentLogCategory category, const std::wstring& text) = 0;
    virtual Counts counts() = 0;
};

class AgentFramework {
public:
    virtual ~AgentFramework() = default;
    /// Asked once by each createInstance that could make an instance; false:
    /// createInstance returns null.
    virtual bool admitInstance() = 0;
    /// Asked by each registration; false: the registration is refused. May
    /// throw: the exception reaches the product.
    virtual bool admitPropertyCollectionService() = 0;
    virtual bool admitPolicyEnforcementService() = 0;
    /// Where the admitted instance listens for the console; empty: no
    /// control socket.
    virtual std::string consoleSocketPath() = 0;
    /// The admitted instance has started. The framework may keep `console`
    /// (weakly, to let the instance go when it is released). Called under
    /// the agent's instance lock: it must not call back into the agent.
    virtual void instanceStarted(const std::shared_ptr<AgentConsole>& console) = 0;
};

/// The stand-in's own framework (the default).
AgentFramework& defaultAgentFramework();

/// Installs the framework the next createInstance asks; the instance it
/// makes keeps asking it, so the caller keeps it alive until that instance
/// is released. Null restores the default. Returns the framework it
/// replaces (null for the default).
AgentFramework* setAgentFramework(AgentFramework* framework);

} // namespace HVOEnterprise
