/*
 * Installs an agent framework that refuses agent creation or a service registration on request.
 * setFailure stores the chosen Failure and installs the single framework object; each
 * admitInstance then resolves FROM_ENV from the environment and fixes the failure for that
 * instance. The two registration checks read that fixed value under the same mutex, so the choice
 * only changes at the next admission.
 */
#include "AgentFailure.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "AgentFramework.h"

namespace HVOEnterprise {
namespace control {

namespace {

Failure failureFromEnv()
{
    // An unset variable, or any value other than the four words below, fails nothing.
    const char* v = std::getenv("AGENTBRIDGE_FAIL");
    if (v == nullptr)
        return Failure::NONE;
    const std::string s(v);
    if (s == "create")
        return Failure::CREATE;
    if (s == "property")
        return Failure::PROPERTY;
    if (s == "policy")
        return Failure::POLICY;
    if (s == "throw")
        return Failure::THROW;
    return Failure::NONE;
}

class FailingFramework : public AgentFramework {
public:
    void choose(Failure failure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chosen = failure;
    }

    /// Fixes what this instance's registrations fail with.
    bool admitInstance() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // FROM_ENV is resolved again at each admission, so a changed variable affects the next
        // instance; only CREATE refuses the instance itself.
        m_current = m_chosen == Failure::FROM_ENV ? failureFromEnv() : m_chosen;
        return m_current != Failure::CREATE;
    }
    bool admitPropertyCollectionService() override
    {
        const Failure f = current();
        // THROW makes the property-collection registration throw instead of returning false, while
        // the policy registration is still admitted.
        if (f == Failure::THROW)
            throw std::runtime_error("agentbridge: property-collection registration failed");
        return f != Failure::PROPERTY;
    }
    bool admitPolicyEnforcementService() override { return current() != Failure::POLICY; }

private:
    Failure current()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }

    std::mutex m_mutex;
    Failure m_chosen = Failure::FROM_ENV; ///< guarded by m_mutex
    Failure m_current = Failure::NONE;    ///< guarded by m_mutex
};

/// Never destroyed: an agent made with it may outlive static destruction.
FailingFramework& framework()
{
    static FailingFramework* f = new FailingFramework;
    return *f;
}

} // namespace

void setFailure(Failure failure)
{
    // The choice is stored before the framework is installed, so the next admission already sees
    // it.
    framework().choose(failure);
    setAgentFramework(&framework());
}

} // namespace control
} // namespace HVOEnterprise
