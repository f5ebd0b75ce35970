#include "Refusals.h"

#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "LogRequest.h"

namespace HVO {

namespace {
constexpr auto kWindow = std::chrono::minutes(1);
/// Windows kept at most; beyond, the ended ones are forgotten.
constexpr size_t kKeptWindows = 4096;
} // namespace

std::wstring RefusalLog::linesFor(int commandId, const SenderCredentials& sender,
                                  std::chrono::steady_clock::time_point now)
{
    const long uid = sender.known ? static_cast<long>(sender.uid) : -1L;
    const uint32_t key = sender.known ? sender.uid : UINT32_MAX;
    std::wstring lines;
    ward::LockGuard<ward::Mutex> lock(m_mutex);
    if (m_windows.size() >= kKeptWindows) {
        for (auto it = m_windows.begin(); it != m_windows.end();)
            it = now - it->second.start >= kWindow && it->second.counted == 0 ? m_windows.erase(it) : std::next(it);
    }
    Window& w = m_windows[key];
    if (w.recorded == 0 || now - w.start >= kWindow) {
        if (w.counted != 0)
            lines = std::to_wstring(w.counted) + L" more commands of uid " + std::to_wstring(uid) + L" refused\n";
        w = Window{now, 0, 0};
    }
    if (w.recorded >= kBurst) {
        ++w.counted;
        return lines;
    }
    ++w.recorded;
    lines += L"command " + std::to_wstring(commandId) + L" refused: uid " + std::to_wstring(uid) +
             L" is not an administrator\n";
    return lines;
}

void RefusalLog::record(int commandId, const SenderCredentials& sender)
{
    const std::wstring lines = linesFor(commandId, sender, std::chrono::steady_clock::now());
    // A sender of unknown uid is nobody's in particular, and not root.
    const uint32_t provoker = sender.known ? sender.uid : UINT32_MAX;
    HVOCommBroker* broker = HVOCommBroker::getInstance(kHvoSocketPath);
    if (broker == nullptr)
        return;
    size_t begin = 0;
    while (begin < lines.size()) {
        const size_t end = lines.find(L'\n', begin);
        try {
            // The refused user made the line: hvod keeps it out of root's
            // own log beyond that user's share.
            broker->sendLogMessage(m_module, m_component, LOG_TYPE_ACTIVITY, HVK_LOG_LEVEL_1,
                                   lines.substr(begin, end - begin), provoker);
        } catch (const std::exception&) {
        }
        begin = end + 1;
    }
}

} // namespace HVO
