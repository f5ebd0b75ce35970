// A command refused to its sender is recorded in hvod's log, where the
// administrator reads what happened, and not only in the module's trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "CommandData.h"
#include "RateWindow.h"
#include "ThreadSafety.h"

namespace HVO {

/// Records refusals as log lines of one module: "command C refused: uid U
/// is not an administrator". A uid's first kBurst refusals in a minute are
/// recorded one by one; the rest of that minute are counted and their number
/// recorded with the uid's next refusal after it ("N more commands of uid U
/// refused"). Each line names the refused uid as its provoker: hvod writes
/// a small share of each uid's to root's own log, the rest to the shared
/// log alone, so that refusals one user provokes cannot fill the budget of
/// root's records. Thread-safe.
class RefusalLog {
public:
    static constexpr int kBurst = 20;
    RefusalLog(int module, std::wstring component) : m_module(module), m_component(std::move(component)) {}
    /// Records the refusal of `commandId` to `sender`; a line that cannot
    /// be sent goes to standard error.
    void record(int commandId, const SenderCredentials& sender);
    /// The lines record() would send now, without sending them (tests).
    std::wstring linesFor(int commandId, const SenderCredentials& sender, std::chrono::steady_clock::time_point now);

private:
    const int m_module;
    const std::wstring m_component;
    ward::Mutex m_mutex;
    std::map<uint32_t, detail::RateWindow> m_windows WARD_GUARDED_BY(m_mutex);
};

} // namespace HVO
