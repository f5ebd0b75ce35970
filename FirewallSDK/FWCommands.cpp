// The rule store: singleton, rule file and its lock, loading, persisting and
// the corrupt-file repair; the firewall switches; the rule checks and the
// tokenizer.
#include "FWCommands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_oarchive.hpp>
#include "BoundedIArchive.h"
#include <boost/serialization/map.hpp>

#include "ChunkSink.h"
#include "FWCommandsInternal.h"
#include "FWRuleFileText.h"
#include "FWSerialize.h"
#include "FWTrace.h"
#include "FileIO.h"
#include "IPValidator.h"
#include "PortValidator.h"
#include "Trace.h"

// The ipfw stand-in's system values (glibc has none).
extern "C" int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

namespace FirewallSDK {

std::atomic<FWCommands*> FWCommands::m_pSelf{nullptr};
std::mutex FWCommands::m_instanceMutex;

namespace {

const char* const RULE_FILE = kRuleFilePath;

/// The rule file's size limit: rule numbers end at 65535, and a rule's
/// record takes well under 1 KiB.
constexpr size_t kMaxRuleFile = 64u << 20;
const char* const LOCK_SUFFIX = ".lock";

} // namespace

[[noreturn]] void detail::rethrowAsFirewall(const char* function)
{
    try {
        throw;
    } catch (const FirewallException& e) {
        FW_TRACE(2, L"%s - Excp msg : %s\n", function, e.getErrorMsg().c_str());
        throw FirewallException(e.getErrorMsg(), e.code);
    } catch (...) {
        FW_TRACE(2, L"%s - Unknown exception catght\n", function);
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
}

bool detail::validGroup(unsigned category)
{
    unsigned group = category & 0xFFFF0000u;
    return group == 0x10000000u || group == 0x20000000u || group == 0x40000000u || group == 0x80000000u;
}

// ---- locked update guard ---------------------------------------------------

// An Update lives inside an operation that holds the store's mutex, which
// the analysis cannot see through the reference.
FWCommands::Update::Update(FWCommands& store) WARD_NO_THREAD_SAFETY_ANALYSIS : m_store(store)
{
    m_store.loadRuleTableLocked(true);
}

FWCommands::Update::~Update() WARD_NO_THREAD_SAFETY_ANALYSIS
{
    if (m_done)
        return;
    // A failure is on its way out: end the update; a table changed part-way
    // (renumbering moves) is still written so that it agrees with ipfw.
    try {
        m_store.endUpdate(true);
    } catch (...) {
        FW_TRACE(2, L"%s - Boost exception\n", "persistRuleTable");
    }
}

void FWCommands::Update::commit() WARD_NO_THREAD_SAFETY_ANALYSIS
{
    m_done = true;
    m_store.endUpdate(true);
}

void FWCommands::Update::commitOrUndo(const std::function<void()>& undoKernel) WARD_NO_THREAD_SAFETY_ANALYSIS
{
    m_done = true;
    FWCommands& s = m_store;
    try {
        if (s.m_dirty)
            s.writeRuleFile();
    } catch (...) {
        s.m_prepared.reset();
        // Still under the file lock: the kernel goes back to the old file.
        try {
            undoKernel();
        } catch (...) {
            FW_TRACE(2, L"%s - Unknown exception catght\n", "persistRuleTable");
        }
        // The next load reads the table from the file again.
        s.m_dirty = false;
        s.m_cacheValid = false;
        s.releaseFileLock();
        throw;
    }
    s.m_prepared.reset();
    s.releaseFileLock();
}

// ---- singleton -------------------------------------------------------------

FWCommands* FWCommands::getInstance()
{
    FW_TRACE(4, L"%s - Called\n", "getInstance");
    FWCommands* self = m_pSelf.load(std::memory_order_acquire);
    if (self == nullptr) {
        std::lock_guard<std::mutex> lock(m_instanceMutex);
        self = m_pSelf.load(std::memory_order_relaxed);
        if (self == nullptr) {
            self = new FWCommands();
            m_pSelf.store(self, std::memory_order_release);
        }
    }
    return self;
}

void FWCommands::releaseInstance()
{
    FW_TRACE(4, L"%s - Called\n", "releaseInstance");
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    FWCommands* self = m_pSelf.exchange(nullptr);
    delete self;
}

FWCommands::FWCommands()
    : m_ruleFilePath(RULE_FILE), m_lockFilePath(std::string(RULE_FILE) + LOCK_SUFFIX),
      m_ruleStore(new RuleTable()), m_ruleFileFd(-1), m_readRuleFile(true), m_dirty(false),
      m_cacheValid(false)
{
    FW_TRACE(4, L"%s - Called\n", "FWCommands");
}

FWCommands::~FWCommands()
{
    {
        ward::LockGuard guard(m_mutex);
        // Only a change never persisted is written: writing the table as it
        // was read would put it over another process's newer file.
        if (m_ruleStore != nullptr && m_dirty) {
            try {
                if (!fileLockHeld())
                    acquireFileLock();
                writeRuleFile();
            } catch (...) {
                FW_TRACE(4, L"%s - Bosst exception\n", "~FWCommands");
            }
        }
        releaseFileLock();
        delete m_ruleStore;
        m_ruleStore = nullptr;
    }
    FW_TRACE(4, L"%s - Finished\n", "~FWCommands");
    // Releasing the store ends the host's tracing.
    wardtrace::endTracing();
}

// ---- the file lock ---------------------------------------------------------

void FWCommands::acquireFileLock()
{
    if (fileLockHeld()) {
        // One hold per locked update: a second would mean an update opened
        // inside another.
        FW_TRACE(2, L"%s - The QyvRules lock is held already\n", "loadRuleTable");
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    // A failure here shows in the lock file's open.
    (void)wardfile::makeDirectories(wardfile::parentPath(m_lockFilePath));
    // Close-on-exec: an ipfw child must not share the lock's description.
    wardfile::Locked lock = wardfile::lockFile(m_lockFilePath, wardfile::LockKind::OpenFileDescription);
    if (lock.fd < 0) {
        FW_TRACE(2, L"%s - The lock on the QyvRules file could not be obtained ( %s )\n", "loadRuleTable",
                 std::strerror(lock.error));
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    m_ruleFileFd = lock.fd;
}

void FWCommands::releaseFileLock()
{
    if (!fileLockHeld())
        return;
    ::close(m_ruleFileFd); // drops the OFD lock
    m_ruleFileFd = -1;
}

// ---- reading and writing the rule file -------------------------------------

namespace {

/// Tries of a read that failed before the file is taken to be unreadable
/// for now, and the pause before the first retry (doubled after each).
constexpr int kReadTries = 4;
constexpr useconds_t kFirstRetryPause = 50 * 1000;

/// A failed read that says nothing of the file's bytes (EIO, no memory, no
/// descriptor left): tried again, never taken for damage.
bool isReadError(int e)
{
    return e != 0 && e != ENOENT && e != EISDIR && e != EINVAL && e != EFBIG;
}

/// An output buffer that compares what is written with a text instead of
/// keeping it: the table's archive checked against the file it was read
/// from with no second text of the file held.
class CompareSink : public ChunkSink {
public:
    explicit CompareSink(const std::string& text) : m_text(text) {}
    /// Where the text first differs from what was written, blanks after
    /// all of it aside; npos when nowhere.
    size_t difference()
    {
        drain();
        if (m_differs != std::string::npos)
            return m_differs;
        for (size_t i = m_used; i < m_text.size(); ++i)
            if (m_text[i] != ' ' && m_text[i] != '\n' && m_text[i] != '\r' && m_text[i] != '\t')
                return i;
        return std::string::npos;
    }

private:
    void take(const char* data, size_t n) override
    {
        for (size_t i = 0; i < n && m_differs == std::string::npos; ++i)
            if (m_used + i >= m_text.size() || m_text[m_used + i] != data[i])
                m_differs = m_used + i;
        m_used += n;
    }

    const std::string& m_text;
    size_t m_used = 0;
    size_t m_differs = std::string::npos;
};

/// Where `text` first differs from the rule file `table` writes; npos when
/// it is that text followed by nothing but blanks.
size_t firstDifference(const std::string& text, const RuleTable& table)
{
    CompareSink sink(text);
    {
        std::ostream out(&sink);
        boost::archive::text_oarchive archive(out, 0);
        archive << table;
    }
    return sink.difference();
}

} // namespace

bool FWCommands::readRuleFile(bool& missing)
{
    missing = false;
    // The bytes the unchanged table was read from or written as: parsing
    // them again would give the same table. Compared a chunk at a time,
    // with no second text of the file held.
    bool same = false;
    if (m_cacheValid && !m_dirty && wardfile::fileHolds(m_ruleFilePath, m_fileText, same) == 0 && same)
        return true;
    // Read whole, so that the archive checks counts against its length.
    std::string whole;
    int e = 0;
    useconds_t pause = kFirstRetryPause;
    for (int tries = 1;; ++tries, pause *= 2) {
        e = wardfile::readFile(m_ruleFilePath, whole, kMaxRuleFile);
        if (!isReadError(e) || tries == kReadTries)
            break;
        ::usleep(pause);
    }
    if (e != 0) {
        missing = e == ENOENT;
        if (isReadError(e)) {
            // Not damage: the file stays as it is, and every operation is
            // refused until it reads.
            FW_TRACE(2, L"%s - The rule file could not be read ( %s ): refused\n", "loadRuleTable", std::strerror(e));
            m_cacheValid = false;
            throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
        }
        FW_TRACE(2, L"%s - Generic Exception\n", "loadRuleTable");
        return false;
    }
    try {
        HVO::bounded::view_istream<char> text(whole.data(), whole.size());
        HVO::bounded_iarchive archive(text, 0);
        RuleTable table;
        readRecord(archive, table);
        // The whole text is the table's: a header field, a count or a length
        // changed can read as another table (none at all, a record less)
        // with text left over or read as something else.
        const size_t at = firstDifference(whole, table);
        if (at != std::string::npos) {
            FW_TRACE(2, L"%s - Damaged rule file: byte %llu is not what its %llu records write\n", "loadRuleTable",
                     static_cast<unsigned long long>(at), static_cast<unsigned long long>(table.size()));
            return false;
        }
        // A record no edit could have stored makes the file unreadable: the
        // kernel and the pane would disagree on it.
        for (const auto& entry : table) {
            const std::string problem = detail::recordProblem(entry.first, entry.second);
            if (!problem.empty()) {
                FW_TRACE(2, L"%s - Damaged rule file: %s\n", "loadRuleTable", problem.c_str());
                return false;
            }
        }
        *m_ruleStore = std::move(table); // whole or not at all
        m_fileText = std::move(whole);
        m_fileLayout.reset();
        m_cacheValid = true;
        return true;
    } catch (const boost::archive::archive_exception&) {
        FW_TRACE(2, L"%s - Boost exception\n", "loadRuleTable");
    } catch (...) {
        FW_TRACE(2, L"%s - Generic Exception\n", "loadRuleTable");
    }
    return false;
}

std::string FWCommands::tableText(std::unique_ptr<RuleFileLayout>& layout) const
{
    const RuleTable& table = *m_ruleStore;
    if (recordWiseTextHolds()) {
        try {
            auto built = std::make_unique<RuleFileLayout>();
            std::string text;
            buildRuleFileText(table, text, *built);
            layout = std::move(built);
            return text;
        } catch (const std::logic_error&) {
            // Falls through to the whole archive, traced.
        }
    }
    FW_TRACE(2, L"%s - The archive is not laid out as the record-wise text assumes: written whole\n",
             "persistRuleTable");
    layout.reset();
    return archiveRuleFileText(table);
}

bool FWCommands::textIsTable() const
{
    return m_cacheValid && !m_dirty && m_fileLayout != nullptr;
}

void FWCommands::prepareText(bool known, std::vector<FWExtDetailedData> removed,
                             const std::optional<uint16_t>& added)
{
    m_prepared.reset();
    if (!known || m_fileLayout == nullptr || (removed.empty() && !added))
        return; // nothing known to start from, or nothing changed
    try {
        auto prepared = std::make_unique<PreparedText>();
        prepared->text = m_fileText;
        prepared->layout = std::make_unique<RuleFileLayout>(*m_fileLayout);
        // The last first: each record taken out has all before it still in
        // the text.
        std::sort(removed.begin(), removed.end(), [](const FWExtDetailedData& a, const FWExtDetailedData& b) {
            return a.getRuleNo() > b.getRuleNo();
        });
        for (const FWExtDetailedData& rule : removed) {
            const int32_t n = rule.getRuleNo();
            if (n < 0 || n > 65535 ||
                !unspliceRuleFileText(*m_ruleStore, static_cast<uint16_t>(n), rule, prepared->text,
                                      *prepared->layout))
                return;
        }
        if (added && !spliceRuleFileText(*m_ruleStore, *added, prepared->text, *prepared->layout))
            return;
        // The text's records are the table's, or it is not used.
        const std::vector<uint16_t>& numbers = prepared->layout->numbers;
        if (numbers.size() != m_ruleStore->size() ||
            !std::equal(numbers.begin(), numbers.end(), m_ruleStore->begin(),
                        [](uint16_t n, const RuleTable::value_type& e) { return n == e.first; }))
            return;
        m_prepared = std::move(prepared);
    } catch (...) {
        // Written whole instead.
    }
}

void FWCommands::writeRuleFile()
{
    std::string data;
    std::unique_ptr<RuleFileLayout> layout;
    std::unique_ptr<PreparedText> prepared = std::move(m_prepared);
    try {
        if (prepared != nullptr) {
            data = std::move(prepared->text);
            layout = std::move(prepared->layout);
        } else {
            data = tableText(layout);
        }
    } catch (...) {
        FW_TRACE(2, L"%s - Boost exception\n", "persistRuleTable");
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    // Never over an unreadable rule file that could not be kept aside.
    std::string aside;
    if (const int e = m_unreadable.mayReplace(m_ruleFilePath, aside)) {
        FW_TRACE(2, L"%s - The unreadable rule file could not be kept aside ( %s ): not replaced\n",
                 "persistRuleTable", std::strerror(e));
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    // A folder that cannot be made shows in the replace.
    (void)wardfile::makeDirectories(wardfile::parentPath(m_ruleFilePath));
    // Written only under the file lock: what killed writers left can go.
    wardfile::removeLeftovers(m_ruleFilePath);
    int e = wardfile::replaceFile(m_ruleFilePath, 0644, data.data(), data.size()).error;
    if (e != 0) {
        FW_TRACE(2, L"%s - Boost exception\n", "persistRuleTable");
        FW_TRACE(2, L"%s - The rule file could not be written ( %s )\n", "persistRuleTable", std::strerror(e));
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    m_fileText = std::move(data);
    m_fileLayout = std::move(layout);
    m_cacheValid = true;
    m_dirty = false;
}

void FWCommands::writeAhead(WriteAhead& ahead, const FWExtDetailedData& rule) noexcept
{
    try {
        if (!m_ruleStore->emplace(ahead.number, rule).second)
            return;
        ahead.stored = true;
        // The file holds the table less this rule: its text takes the rule's
        // record where it can, instead of the whole table being written again.
        bool spliced = false;
        if (!m_dirty && m_cacheValid && m_fileLayout != nullptr) {
            // The store's text itself takes the record: a copy of a text of
            // the file's size would cost the addition as much again. Until
            // the file is in place the text is not the file's.
            ahead.text = std::move(m_fileText);
            ahead.layout = std::move(m_fileLayout);
            m_cacheValid = false;
            ahead.lent.emplace(WriteAhead::Borrowed{m_fileText, m_fileLayout, m_cacheValid});
            ahead.borrowed = &*ahead.lent;
            spliced = spliceRuleFileText(*m_ruleStore, ahead.number, ahead.text, *ahead.layout);
            if (!spliced) {
                // Unchanged: given back at once.
                m_fileText = std::move(ahead.text);
                m_fileLayout = std::move(ahead.layout);
                m_cacheValid = true;
                ahead.borrowed = nullptr;
            }
        }
        if (!spliced)
            ahead.text = tableText(ahead.layout);
        // A folder that cannot be made shows in the prepare.
        (void)wardfile::makeDirectories(wardfile::parentPath(m_ruleFilePath));
        // Under the file lock, as every write of the rule file.
        wardfile::removeLeftovers(m_ruleFilePath);
        const std::string& text = ahead.text;
        wardfile::ReplaceResult r = ahead.file.prepare(
            m_ruleFilePath, 0644, [&](int fd) { return wardfile::writeAll(fd, text.data(), text.size()); });
        if (r.error != 0) {
            ahead.undo(); // written again, and its failure reported, after ipfw
            return;
        }
        // Not while the category's lines are traced: they follow ipfw's.
        if (ahead.results != nullptr && !WARD_TRACING(fwCommandFlowvalue, 0)) {
            ahead.resultsBefore = ahead.results->size();
            ahead.appended = true;
            appendCategory(ahead.category, *ahead.results);
        }
    } catch (...) {
        ahead.undo();
    }
}

void FWCommands::endUpdate(bool write)
{
    if (write && m_dirty) {
        try {
            writeRuleFile();
        } catch (...) {
            releaseFileLock();
            throw;
        }
    }
    releaseFileLock();
}

void FWCommands::repairRuleFile()
{
    // Inside a locked update the update's lock serves and stays held.
    const bool own = !fileLockHeld();
    if (own)
        acquireFileLock();
    auto finish = [&](bool write) WARD_REQUIRES(m_mutex) {
        if (own) {
            endUpdate(write);
        } else if (write && m_dirty) {
            writeRuleFile();
        }
    };
    bool held = own; // until finish, which releases on every way out
    try {
        // Another process may have repaired or replaced it meanwhile.
        bool missing = false;
        if (readRuleFile(missing)) {
            m_dirty = false;
            held = false;
            finish(false);
            return;
        }
        if (!missing) {
            // Kept aside, not removed: nothing else holds these rules. One
            // that cannot be is not replaced; the next load tries again.
            std::string aside;
            if (const int e = m_unreadable.keepAside(m_ruleFilePath, aside)) {
                FW_TRACE(2, L"%s - Boost Exception : The remove was unsuccessful\n", "loadRuleTable");
                FW_TRACE(2, L"%s - The unreadable rule file could not be kept aside ( %s ): not replaced\n",
                         "loadRuleTable", std::strerror(e));
                held = false;
                finish(false);
                throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
            }
            FW_TRACE(2, L"%s - Boost Exception : The remove was successful\n", "loadRuleTable");
            m_keptAside = true;
        }
        m_dirty = true; // the file is rewritten from the table
        if (m_ruleStore->count(DEFAULT_RULE_NO) == 0) {
            if (detail::kernelHolds(DEFAULT_RULE_NO).value_or(false)) {
                // Still in the kernel from before the file was lost: stored
                // again, not added a second time.
                FW_TRACE(2, L"%s - The kernel holds rule %d: stored only\n", "loadRuleTable", DEFAULT_RULE_NO);
                m_ruleStore->emplace(DEFAULT_RULE_NO, defaultRule());
            } else {
                // Added inside this repair's hold of the file lock.
                FWExtDetailedData rule = defaultRule();
                checkRule(rule);
                if (addRuleLocked(rule) != 0)
                    FW_TRACE(2, L"%s - Failed to add AllowAll rule\n", "loadDefaultRules");
            }
        }
        held = false;
        finish(true);
    } catch (...) {
        if (held)
            releaseFileLock();
        throw;
    }
}

// ---- rule store ------------------------------------------------------------

bool FWCommands::keptRuleFileAside()
{
    ward::LockGuard guard(m_mutex);
    return m_keptAside;
}

int FWCommands::loadRuleTable(bool lock)
{
    ward::LockGuard guard(m_mutex);
    return loadRuleTableLocked(lock);
}

int FWCommands::loadRuleTableLocked(bool lock)
{
    FW_TRACE(2, L"%s - Loading rules from rule file\n", "loadRuleTable");
    if (lock) {
        FW_TRACE(2, L"%s - Locking the mutex so that no 2 threads read the QyvRules file at the same time\n",
                 "loadRuleTable");
        acquireFileLock();
        FW_TRACE(2, L"%s - file descriptor = %d\n", "loadRuleTable", m_ruleFileFd);
    }
    if (!m_readRuleFile) {
        m_readRuleFile = true;
        return 1;
    }
    bool missing = false;
    bool read = false;
    try {
        read = readRuleFile(missing);
    } catch (...) {
        if (lock)
            releaseFileLock();
        throw;
    }
    if (read) {
        m_dirty = false;
        return 1;
    }
    if (lock && missing)
        return 1; // the update's persist creates the file
    try {
        repairRuleFile();
    } catch (...) {
        if (lock)
            releaseFileLock();
        throw;
    }
    return 1;
}

int FWCommands::persistRuleTable()
{
    ward::LockGuard guard(m_mutex);
    return persistRuleTableLocked();
}

int FWCommands::persistRuleTableLocked()
{
    FW_TRACE(2, L"%s - Persisting rules from rule file\n", "persistRuleTable");
    if (!fileLockHeld())
        acquireFileLock(); // never a write without the lock
    m_dirty = true;
    endUpdate(true);
    return 1;
}

FWExtDetailedData FWCommands::defaultRule()
{
    FWExtDetailedData rule;
    rule.setRuleNo(DEFAULT_RULE_NO);
    rule.setRuleCategory(0x10000001u);
    rule.setAction(FW_ACTION_ALLOW);
    rule.setProtocol(FW_PROTOCOL_IP);
    rule.setSrcIp("any");
    rule.setDestIp("any");
    return rule;
}

void FWCommands::loadDefaultRules()
{
    ward::LockGuard guard(m_mutex);
    FWExtDetailedData rule = defaultRule();
    std::vector<FWExtDetailedData> results;
    if (addCheckedRuleLocked(rule, results, FW_CUSTOM_RULE_CATEGORY) != 0)
        FW_TRACE(2, L"%s - Failed to add AllowAll rule\n", "loadDefaultRules");
}

void FWCommands::clearRuleTable()
{
    ward::LockGuard guard(m_mutex);
    m_ruleStore->clear();
    m_dirty = true;
}

void FWCommands::appendCategory(unsigned category, std::vector<FWExtDetailedData>& rules)
{
    // Not one of the four groups: nothing, as getStoredRulesBasedOnCategory
    // answers (a group of 0 would match every rule of categories 0-0xFFFF).
    if (!detail::validGroup(category))
        return;
    // One allocation for all of them: a vector grown one record at a time
    // copies a thousand records about twice more, into fresh pages. Still
    // geometric, for callers that keep appending to one vector.
    size_t matching = 0;
    for (const auto& entry : *m_ruleStore)
        if ((entry.second.getRuleCategory() & 0xFFFF0000u) == category)
            ++matching;
    const size_t needed = rules.size() + matching;
    if (needed > rules.capacity())
        rules.reserve(std::max(needed, 2 * rules.capacity()));
    for (const auto& entry : *m_ruleStore) {
        FW_TRACE(0, L"%s - ruleType : %x --> itr->getRuleCategory() : %x\n", "getStoredRulesBasedOnCategory",
                 category, entry.second.getRuleCategory());
        if ((entry.second.getRuleCategory() & 0xFFFF0000u) == category)
            rules.push_back(entry.second);
    }
}

int FWCommands::getStoredRulesBasedOnCategory(unsigned category, std::vector<FWExtDetailedData>& rules)
{
    ward::LockGuard guard(m_mutex);
    return getStoredRulesBasedOnCategoryLocked(category, rules);
}

int FWCommands::getStoredRulesBasedOnCategoryLocked(unsigned category, std::vector<FWExtDetailedData>& rules)
{
    FW_TRACE(4, L"%s - Called\n", "getStoredRulesBasedOnCategory");
    loadRuleTableLocked(false);
    if (!detail::validGroup(category))
        return 0;
    appendCategory(category, rules);
    return 1;
}

// ---- firewall switches -----------------------------------------------------

namespace {

const char* const ENABLE_NAME = "net.inet.ip.fw.enable";
const char* const VERBOSE_NAME = "net.inet.ip.fw.verbose";

int readSwitch(const char* name, const char* function)
{
    int value = 0;
    size_t size = sizeof value;
    if (sysctlbyname(name, &value, &size, nullptr, 0) != 0) {
        FW_TRACE(2, L"%s - Failed to get the size of firewall state system variable\n", function);
        throw FirewallException("Failed to get firewall state", FW_GET_FIREWALL_STATE_FAILED);
    }
    return value;
}

/// Size query, then one call that reads the old value and writes the new
/// one. The new value is one int, whatever size the query reports.
void writeSwitch(const char* name, int value, bool logVariable, const char* function)
{
    size_t size = 0;
    if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0) {
        if (logVariable) {
            FW_TRACE(2, L"%s - Failed to get the size of firewall log system variable\n", function);
            throw FirewallException("Failed to get filewall log state", FW_GET_LOG_STATE_FAILED);
        }
        FW_TRACE(2, L"%s - Failed to get the size of firewall state system variable\n", function);
        throw FirewallException("Failed to get firewall state", FW_GET_FIREWALL_STATE_FAILED);
    }
    std::vector<unsigned char> old(size < sizeof(int) ? sizeof(int) : size, 0);
    size_t oldSize = old.size();
    int newValue = value;
    if (sysctlbyname(name, old.data(), &oldSize, &newValue, sizeof newValue) != 0) {
        if (logVariable) {
            FW_TRACE(4, L"%s - Failed to logging the firewall status to [ %d ]\n", function, value);
            throw FirewallException("Failed to set filewall log state", FW_SET_LOG_STATE_FAILED);
        }
        FW_TRACE(2, L"%s - Failed to change the firewall status to [ %d ]\n", function, value);
        throw FirewallException("Failed to set firewall state", FW_SET_FIREWALL_STATE_FAILED);
    }
    int oldValue = 0;
    std::memcpy(&oldValue, old.data(), sizeof oldValue);
    if (logVariable)
        FW_TRACE(4, L"%s - Firewall logging changed from [ %d ] to [ %d ]\n", function, oldValue, value);
    else
        FW_TRACE(4, L"%s - Firewall state changed from [ %d ] to [ %d ]\n", function, oldValue, value);
}

} // namespace

int FWCommands::getIpfwStatus(bool& enabled)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "getIpfwStatus");
    int value = readSwitch(ENABLE_NAME, "getIpfwStatus");
    enabled = value == 1;
    FW_TRACE(4, L"%s -  firewall status to [ %d ]\n", "getIpfwStatus", value);
    FW_TRACE(4, L"%s - Finished\n", "getIpfwStatus");
    return 0;
}

int FWCommands::setIpfwStatus(bool enable)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "setIpfwStatus");
    writeSwitch(ENABLE_NAME, enable ? 1 : 0, false, "setIpfwStatus");
    FW_TRACE(4, L"%s - Finished\n", "setIpfwStatus");
    return 0;
}

int FWCommands::getLogLevel(int& level)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "getLogLevel");
    level = readSwitch(VERBOSE_NAME, "getLogLevel");
    FW_TRACE(4, L"%s - Log STATE firewall status to [ %d ]\n", "getLogLevel", level);
    FW_TRACE(4, L"%s - Finished\n", "getLogLevel");
    return 0;
}

int FWCommands::setLogLevel(int level)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "setLogLevel");
    writeSwitch(VERBOSE_NAME, level, true, "setLogLevel");
    FW_TRACE(4, L"%s - Finished\n", "setLogLevel");
    return 0;
}

// ---- checks and the tokenizer ----------------------------------------------

bool FWCommands::validateIPAddresses(FWExtDetailedData& rule, TargetType target)
{
    ward::LockGuard guard(m_mutex);
    return checkAddress(rule, target);
}

bool FWCommands::checkAddress(FWExtDetailedData& rule, TargetType target)
{
    FW_TRACE(4, L"%s - Called\n", "validateIPAddresses");
    if (target != FW_TARGET_SOURCE && target != FW_TARGET_DESTINATION) {
        FW_TRACE(2, L"%s - Invalid IP Address type specified\n", "validateIPAddresses");
        return false;
    }
    const bool source = target == FW_TARGET_SOURCE;
    FWDetailedData::IpList& list = source ? rule.getSrcIpByRef() : rule.getDestIpByRef();
    std::string text = source ? rule.getSrcIp() : rule.getDestIp();
    list.clear();
    if (text == "any" || text == "me") {
        list.emplace_back(FWDetailedData::FIELD_PLAIN, text);
        return true;
    }
    IP_Validator::IPValidator validator;
    IP_Validator::ADDR_TYPE type = IP_Validator::IP_ADDR_UNKNOWN;
    if (validator.validateAddr(text, type) != 0)
        return false;
    switch (type) {
    case IP_Validator::IP_ADDR_WITH_MASK:
        text = validator.getIPAndMask();
        list.emplace_back(FWDetailedData::FIELD_PLAIN, text);
        break;
    case IP_Validator::IP_ADDR_HOSTNAME:
        text = validator.getHostName();
        list.emplace_back(FWDetailedData::FIELD_PLAIN, validator.getIPAddrStr());
        break;
    case IP_Validator::IP_ADDR_DOTTED:
        list.emplace_back(FWDetailedData::FIELD_PLAIN, text);
        break;
    case IP_Validator::IP_ADDR_UNKNOWN:
        FW_TRACE(2, L"%s - Invalid input string\n", "validateIPAddresses");
        return false;
    }
    if (source)
        rule.setSrcIp(text);
    else
        rule.setDestIp(text);
    FW_TRACE(4, L"%s - Finished\n", "validateIPAddresses");
    return true;
}

bool FWCommands::validatePortNumber(FWExtDetailedData& rule, TargetType target)
{
    ward::LockGuard guard(m_mutex);
    return checkPort(rule, target);
}

bool FWCommands::checkPort(const FWExtDetailedData& rule, TargetType target)
{
    FW_TRACE(4, L"%s - Called\n", "validatePortNumber");
    if (target != FW_TARGET_SOURCE && target != FW_TARGET_DESTINATION) {
        FW_TRACE(2, L"%s - Invalid port number for processing\n", "validatePortNumber");
        return false;
    }
    std::string text = target == FW_TARGET_SOURCE ? rule.getSrcPort() : rule.getDestPort();
    if (text.empty()) {
        FW_TRACE(4, L"%s - Empty port number\n", "validatePortNumber");
        return true;
    }
    PORT_Validator::PortValidator validator;
    return validator.validatePortNos(text) == 0;
}

void FWCommands::checkRule(FWExtDetailedData& rule)
{
    if (!checkAddress(rule, FW_TARGET_SOURCE)) {
        FW_TRACE(0, L"%s - Invalid src ip\n", "addRuleToIpfw");
        throw FirewallException("No such source ip or host name exist", FW_NO_SUCH_SOURCE_HOST);
    }
    if (!checkAddress(rule, FW_TARGET_DESTINATION)) {
        FW_TRACE(0, L"%s - Invalid dest ip\n", "addRuleToIpfw");
        throw FirewallException("No such destination ip or host name exist", FW_NO_SUCH_DESTINATION_HOST);
    }
    if (!checkPort(rule, FW_TARGET_SOURCE)) {
        FW_TRACE(0, L"%s - Invalid src port\n", "addRuleToIpfw");
        throw FirewallException("Invalid source port", FW_INVALID_SOURCE_PORT);
    }
    if (!checkPort(rule, FW_TARGET_DESTINATION)) {
        FW_TRACE(0, L"%s - Invalid dest port\n", "addRuleToIpfw");
        throw FirewallException("Invalid destination port", FW_INVALID_DESTINATION_PORT);
    }
    // The command builder sends no ports when the first text is empty; the
    // stored rule says the same, so that it equals its kernel twin.
    if (!rule.getSrcPortByRef().empty() && rule.getSrcPortByRef().front().getPortNo().empty())
        rule.getSrcPortByRef().clear();
    if (!rule.getDestPortByRef().empty() && rule.getDestPortByRef().front().getPortNo().empty())
        rule.getDestPortByRef().clear();
}

int FWCommands::tokenizer(std::vector<std::string>& tokens, std::string text, char separator)
{
    // Up to and including the terminating NUL; text after the last
    // separator or newline is dropped (unless the separator is NUL).
    const char* p = text.c_str();
    std::string token;
    for (;; ++p) {
        if (*p == separator || *p == '\n') {
            tokens.push_back(token);
            token.clear();
        } else if (*p != '\0') {
            token.push_back(*p);
        }
        if (*p == '\0')
            break;
    }
    return 1;
}

} // namespace FirewallSDK
