// What the management framework answers a product that creates an agent and
// registers its services. The stand-in's own framework admits every request;
// the checks HvoAgent makes itself (one instance, the access string, a null
// service) come on top of it.
#pragma once

namespace HVOEnterprise {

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
};

/// Installs the framework the next createInstance asks; the instance it
/// makes keeps asking it, so the caller keeps it alive until that instance
/// is released. Null restores the default. Returns the framework it
/// replaces (null for the default).
AgentFramework* setAgentFramework(AgentFramework* framework);

} // namespace HVOEnterprise
