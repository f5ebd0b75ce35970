#include "ServiceState.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unistd.h>

#include "CommandData.h"
#include "FileIO.h"
#include "IPValidator.h"
#include "Utf8.h"

namespace fwservice {

namespace {

constexpr size_t kStateLimit = 4 << 20;
/// Tries of a read that fails before the file is taken to be unreadable for
/// now, and the pause before the first retry (doubled after each).
constexpr int kReadTries = 4;
constexpr useconds_t kFirstRetryPause = 50 * 1000;

/// A failed read that says nothing of the file's bytes (EIO, no memory, no
/// descriptor left): tried again, never taken for damage.
bool isReadError(int e)
{
    return e != 0 && e != ENOENT && e != EISDIR && e != EINVAL && e != EFBIG;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

/// Where `text` first differs from `again`, the text its values write;
/// npos when it is that text followed by nothing but blanks.
size_t firstDifference(const std::string& text, const std::string& again)
{
    const size_t n = std::min(text.size(), again.size());
    const size_t at = static_cast<size_t>(std::mismatch(text.begin(), text.begin() + n, again.begin()).first - text.begin());
    if (at < n || again.size() > text.size())
        return at;
    for (size_t i = again.size(); i < text.size(); ++i)
        if (!isBlank(text[i]))
            return i;
    return std::string::npos;
}

/// A host name's form: labels of letters, digits, '-' and '_' of 1 to 63
/// characters, at most 255 in all, the last not all digits (that would be
/// an address); a final dot (the root) may end it.
bool hostNameForm(std::string name)
{
    if (name.size() > 1 && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > 255)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(name.find('.', start), name.size());
        const std::string label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63)
            return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                return false;
        if (end == name.size())
            return label.find_first_not_of("0123456789") != std::string::npos;
        start = end + 1;
    }
}

/// What in `groups` no command would have stored; empty when nothing.
std::string groupsProblem(const FWService::TrustedList& groups)
{
    if (groups.getTrustedList().size() > kMaxGroups)
        return std::to_string(groups.getTrustedList().size()) + " trusted groups";
    size_t index = 0;
    for (const auto& g : groups.getTrustedList()) {
        const std::vector<std::string>& addresses = g.second.getMachineAddr();
        for (size_t i = 0; i < addresses.size(); ++i) {
            const std::string at = "group " + std::to_string(index) + ", address " + std::to_string(i);
            if (!storableAddress(addresses[i]))
                return at + ": not an address 10215 stores";
            if (std::find(addresses.begin(), addresses.begin() + static_cast<std::ptrdiff_t>(i), addresses[i]) !=
                addresses.begin() + static_cast<std::ptrdiff_t>(i))
                return at + ": repeated";
        }
        ++index;
    }
    return std::string();
}

} // namespace

bool storableAddress(const std::string& address)
{
    FirewallSDK::IP_Validator::IPValidator validator;
    FirewallSDK::IP_Validator::ADDR_TYPE type = FirewallSDK::IP_Validator::IP_ADDR_UNKNOWN;
    if (address.empty())
        return false;
    // Without a letter or a blank, or with a mask width, the check looks
    // nothing up.
    if (validator.isAddrContainChar(address.c_str()) == 0 || address.find('/') != std::string::npos)
        return validator.validateAddr(address, type) == 0;
    return hostNameForm(address);
}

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
    m_readFailed = false;
    std::string bytes;
    int err = 0;
    useconds_t pause = kFirstRetryPause;
    for (int tries = 1;; ++tries, pause *= 2) {
        err = wardfile::readFile(m_path, bytes, kStateLimit);
        if (!isReadError(err) || tries == kReadTries)
            break;
        ::usleep(pause);
    }
    if (err == ENOENT)
        return;
    if (isReadError(err)) {
        // Not damage: left as it is, and no change is stored over it.
        problem = "cannot read " + m_path + ": " + std::strerror(err) + " (left as it is; changes refused until it reads)";
        m_readFailed = true;
        return;
    }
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
                // The whole text is what its values write: a header field, a
                // count or a length changed can read as other values (no
                // groups, a name with the blank after it) with text left
                // over or read as something else.
                const size_t at = firstDifference(bytes, again);
                if (at != std::string::npos)
                    throw std::runtime_error("byte " + std::to_string(at) + " is not what its values write");
                const std::string fields = groupsProblem(groups);
                if (!fields.empty())
                    throw std::runtime_error(fields);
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

bool ServiceState::ready(std::string& problem)
{
    problem.clear();
    if (m_readFailed)
        load(problem);
    return !m_readFailed;
}

bool ServiceState::save(const FWService::FWOptionalData& options, const FWService::TrustedList& groups)
{
    // What was not read is not written over.
    if (m_readFailed)
        return false;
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
