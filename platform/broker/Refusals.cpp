#include "Refusals.h"

#include <cstdio>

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
            it = it->second.endedQuiet(now) ? m_windows.erase(it) : std::next(it);
    }
    detail::RateWindow& w = m_windows.try_emplace(key, kBurst, kWindow).first->second;
    uint64_t dropped = 0;
    const bool written = w.admit(now, dropped);
    if (dropped != 0)
        lines = std::to_wstring(dropped) + L" more commands of uid " + std::to_wstring(uid) + L" refused\n";
    if (!written)
        return lines;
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
    size_t begin = 0;
    while (begin < lines.size()) {
        const size_t end = lines.find(L'\n', begin);
        const std::wstring line = lines.substr(begin, end - begin);
        bool sent = false;
        try {
            // The refused user made the line: hvod keeps it out of root's
            // own log beyond that user's share.
            if (broker != nullptr) {
                broker->sendLogMessage(m_module, m_component, LOG_TYPE_ACTIVITY, HVK_LOG_LEVEL_1, line, provoker);
                sent = true;
            }
        } catch (const std::exception&) {
        }
        // Not lost: the lines are ASCII (numbers and fixed words).
        if (!sent)
            std::fprintf(stderr, "%s\n", std::string(line.begin(), line.end()).c_str());
        begin = end + 1;
    }
}

} // namespace HVO
