#include "ServiceState.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unistd.h>

#include "CommandData.h"
#include "FileIO.h"
#include "Utf8.h"

namespace fwservice {

namespace {

constexpr size_t kStateLimit = 4 << 20;

} // namespace

bool toUtf8(const std::wstring& text, std::string& out)
{
    if (text.find(L'\0') != std::wstring::npos) {
        out.clear();
        return false;
    }
    return wardutf8::encodeStrict(text, out);
}

wardfile::Locked ServiceState::lock() const
{
    return wardfile::lockFile(m_path + ".lock", wardfile::LockKind::OpenFileDescription, 0600);
}

void ServiceState::load(std::string& problem)
{
    problem.clear();
    m_options = FWService::FWOptionalData();
    m_groups = FWService::TrustedList();
    // Temporaries of a writer killed before its rename. Every writer holds
    // the lock, so no live one's is taken; without the folder there are none.
    const wardfile::Locked held = lock();
    if (held.fd >= 0) {
        (void)wardfile::removeLeftovers(m_path);
        ::close(held.fd);
    }
    std::string bytes;
    int err = wardfile::readFile(m_path, bytes, kStateLimit);
    if (err == ENOENT)
        return;
    bool bad = false;
    if (err != 0) {
        problem = "cannot read " + m_path + ": " + std::strerror(err);
        bad = true;
    } else {
        std::optional<std::wstring> text = wardutf8::toWide(bytes);
        if (!text) {
            problem = m_path + ": not UTF-8";
            bad = true;
        } else {
            FWService::FWOptionalData options;
            FWService::TrustedList groups;
            try {
                HVO::CommandResult holder;
                HVO::PayloadAccess::setInput(holder, std::move(*text));
                if (!HVO::PayloadAccess::hasInput(holder))
                    throw std::runtime_error("no archive");
                holder.getCustomData(options);
                holder.getCustomData(groups);
                // A state that could never be saved again (a U+0000 in a
                // group's name, say) would make every later change fail.
                std::string again;
                if (!encode(options, groups, again))
                    throw std::runtime_error("holds a value the service cannot write back");
                m_options = options;
                m_groups = groups;
            } catch (const std::exception& e) {
                problem = m_path + ": " + e.what();
                bad = true;
            }
        }
    }
    if (bad && err != EISDIR) {
        std::string aside;
        if (const int e = m_unreadable.keepAside(m_path, aside))
            problem += std::string(" (not kept aside: ") + std::strerror(e) + "; it is not replaced)";
        else
            problem += " (kept as " + aside + ")";
    } else if (!bad) {
        m_unreadable.readable(m_path);
    }
}

bool ServiceState::encode(const FWService::FWOptionalData& options, const FWService::TrustedList& groups,
                          std::string& bytes)
{
    HVO::CommandResult holder;
    FWService::FWOptionalData o = options;
    FWService::TrustedList g = groups;
    holder.setCustomData(o);
    holder.setCustomData(g);
    return HVO::PayloadAccess::hasData(holder) && toUtf8(HVO::PayloadAccess::outputText(holder), bytes);
}

bool ServiceState::save(const FWService::FWOptionalData& options, const FWService::TrustedList& groups)
{
    std::string bytes;
    if (!encode(options, groups, bytes))
        return false;
    if (wardfile::makeDirectories(wardfile::parentPath(m_path)) != 0)
        return false;
    // The unreadable file load() could not keep aside holds the only copy
    // of what it held: asked again each time, replaced once it is kept.
    std::string aside;
    if (const int e = m_unreadable.mayReplace(m_path, aside)) {
        std::fprintf(stderr, "fwservice: %s is unreadable and cannot be kept aside (%s): not replaced\n",
                     m_path.c_str(), std::strerror(e));
        return false;
    }
    if (!aside.empty())
        std::fprintf(stderr, "fwservice: the unreadable %s kept as %s\n", m_path.c_str(), aside.c_str());
    const wardfile::Locked held = lock();
    if (held.fd < 0)
        return false;
    const int e = wardfile::replaceFile(m_path, 0600, bytes.data(), bytes.size()).error;
    ::close(held.fd);
    if (e != 0)
        return false;
    m_options = options;
    m_groups = groups;
    return true;
}

} // namespace fwservice
