/*
 * Ties the daemon to the management agent instance. The wrapper's constructor creates the instance
 * and registers a property-collection and a policy-enforcement service. Its destructor releases
 * the instance and deletes the services it fetches back from the agent. The static plug-in calls
 * reach the instance through getInstance. The constructor, the destructor and both plug-in calls
 * hold the same process-wide mutex, so a plug-in request from the signal thread never runs while
 * the agent is being made or released. AppHVOAgent is the ManagementAgent face the controller
 * uses, and each registerDaemon call makes one wrapper.
 */
#include "AppHVOAgentWrapper.h"

#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "AppProPluginPolicyEnforcementImpl.h"
#include "AppProPluginPropertyCollectionImpl.h"
#include "HvoAgent.h"
#include "TraceLevels.h"

namespace AppProtection {

namespace {

constexpr char kSoftwareId[] = "QELVNMAC1100";
constexpr char kAgentId[] = "ZOVOVORU3700RUZA";
/// The deployment's access string: six lower-case letters and 58 digits.
constexpr char kAccessString[] = "qelvnm"
                                 "4180263957"
                                 "0926481735"
                                 "5503172648"
                                 "9314076285"
                                 "2867135049"
                                 "71806324";
// sizeof counts the terminating null, so 65 means 64 characters.
static_assert(sizeof kAccessString == 65, "the access string has 64 characters");
const wchar_t kLogDirectory[] = L"/var/tmp";

/// Keeps the plug-in requests of the signal thread off an agent being
/// released.
std::mutex& agentMutex()
{
    // A function-local static is built on first use, in a thread-safe way, so it exists before any
    // wrapper or signal-thread call locks it.
    static std::mutex m;
    return m;
}

} // namespace

AppHVOAgentWrapper::AppHVOAgentWrapper(AppProtectionController& controller, ConfigController& config)
{
    registered = false;
    std::lock_guard<std::mutex> lock(agentMutex());
    // The process id is passed as a decimal string.
    HVOEnterprise::HvoAgent* agent =
        HVOEnterprise::HvoAgent::createInstance(kSoftwareId, kAgentId, std::to_string(static_cast<int>(::getpid())),
                                                kAccessString, kLogDirectory, agentLogger);
    if (agent == nullptr) {
        WARD_TRACE(zuvFlowvalue, 0, L"AppHVOAgentWrapper::AppHVOAgentWrapper - No agent instance\n");
        return;
    }
    // Outside the try: on an exception they are deleted only after the agent
    // that may hold them was released.
    std::unique_ptr<AppProPluginPropertyCollectionImpl> property(new AppProPluginPropertyCollectionImpl(config));
    std::unique_ptr<AppProPluginPolicyEnforcementImpl> policy;
    try {
        if (!agent->registerPropertyCollectionService(property.get())) {
            WARD_TRACE(zuvFlowvalue, 0,
                       L"AppHVOAgentWrapper::AppHVOAgentWrapper - Property collection service refused\n");
            // Returning here lets property's unique_ptr delete the refused service; policy was
            // never made.
            return;
        }
        policy.reset(new AppProPluginPolicyEnforcementImpl(controller, config));
        if (!agent->registerPolicyEnforcementService(policy.get())) {
            WARD_TRACE(zuvFlowvalue, 0,
                       L"AppHVOAgentWrapper::AppHVOAgentWrapper - Policy enforcement service refused\n");
            // The property service stays with the agent until the release.
            property.release();
            return;
        }
    } catch (...) {
        HVOEnterprise::HvoAgent::releaseInstance();
        throw;
    }
    // From here the agent holds both services; the destructor deletes them through the interfaces
    // the agent returns.
    property.release();
    policy.release();
    registered = true;
    WARD_TRACE(zuvFlowvalue, 1, L"AppHVOAgentWrapper::AppHVOAgentWrapper - Services registered\n");
}

AppHVOAgentWrapper::~AppHVOAgentWrapper()
{
    std::lock_guard<std::mutex> lock(agentMutex());
    HVOEnterprise::HvoAgent* agent = HVOEnterprise::HvoAgent::getInstance();
    if (agent == nullptr)
        return;
    // The services are fetched back from the agent rather than kept in the wrapper, so what is
    // deleted is what the agent held.
    HVOEnterprise::IHvoAgentPropertyCollection* property = agent->getPropertyCollectionInterface();
    HVOEnterprise::IHvoAgentPolicyEnforcement* policy = agent->getPolicyEnforcementInterface();
    // The agent's thread may be inside a service: joined first.
    HVOEnterprise::HvoAgent::releaseInstance();
    delete property;
    delete policy;
}

void AppHVOAgentWrapper::reloadMAPlugins()
{
    std::lock_guard<std::mutex> lock(agentMutex());
    if (HVOEnterprise::HvoAgent* agent = HVOEnterprise::HvoAgent::getInstance())
        agent->performPluginReload();
    else
        WARD_TRACE(zuvFlowvalue, 1, L"AppHVOAgentWrapper::reloadMAPlugins - No agent instance\n");
}

void AppHVOAgentWrapper::unloadMAPlugins()
{
    std::lock_guard<std::mutex> lock(agentMutex());
    if (HVOEnterprise::HvoAgent* agent = HVOEnterprise::HvoAgent::getInstance())
        agent->performPluginUnload();
    else
        WARD_TRACE(zuvFlowvalue, 1, L"AppHVOAgentWrapper::unloadMAPlugins - No agent instance\n");
}

AppHVOAgent::AppHVOAgent(ConfigController& config) : m_config(config) {}

std::unique_ptr<AgentRegistration> AppHVOAgent::registerDaemon(AppProtectionController& controller)
{
    return std::make_unique<AppHVOAgentWrapper>(controller, m_config);
}

void AppHVOAgent::reloadPlugins()
{
    AppHVOAgentWrapper::reloadMAPlugins();
}

void AppHVOAgent::unloadPlugins()
{
    AppHVOAgentWrapper::unloadMAPlugins();
}

void AppHVOAgentWrapper::agentLogger(int category, const wchar_t* text)
{
    // Worked mapping: category 2 gives level 4 and is traced at threshold 3; an unknown category
    // keeps level 1 and threshold 0, like category 0.
    int level = 1;
    switch (category) {
    case 0:
        level = 1;
        break;
    case 1:
        level = 2;
        break;
    case 2:
        level = 4;
        break;
    case 3:
        level = 5;
        break;
    default:
        break;
    }
    // A null text is ignored, and the wide-to-narrow conversion runs only when the line would be
    // written.
    if (text == nullptr || !WARD_TRACING(zuvFlowvalue, level - 1))
        return;
    const std::string narrow = HVOEnterprise::HvoAgentUtils::wstringToString(text);
    WARD_TRACE(zuvFlowvalue, level - 1, L"%s\n", narrow.c_str());
}

} // namespace AppProtection
