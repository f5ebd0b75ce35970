// FWCommands: libportward's rule store and its interface to the host.
//
// The numbered ipfw rule table lives in memory and in the rule file
// kRuleFilePath, "QyvRules" (one narrow boost archive of the
// whole map); every operation re-reads the file, every change rewrites it
// whole. A file holding the very bytes the unchanged table was last read
// from or written as is not parsed again. ipfw is changed first, through
// FWWrapper, the table second.
//
// Locks, in this order:
// - m_mutex (not recursive, per instance): every exported operation,
//   queries included, takes it once on entry and works through the private
//   ...Locked helpers, which expect it held; no exported operation is called
//   from inside another.
// - the rule-file lock: an OFD write lock on "QyvRules.lock" (never renamed
//   or removed), held from loadRuleTable(true) to the end of the matching
//   persist; one hold, never nested. The rule file is never written
//   without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FWRecords.h"
#include "FileIO.h"
#include "RuleFilePath.h"
#include "ThreadSafety.h"

namespace FirewallSDK {

struct RuleFileLayout;

/// Which side of a rule a check works on.
enum TargetType : int32_t {
    FW_TARGET_SOURCE = 1,
    FW_TARGET_DESTINATION = 2
};

class FWCommands {
public:
    using RuleTable = std::map<uint16_t, FWExtDetailedData>;

    static FWCommands* getInstance();
    /// Destroys the instance. Must not run while another thread uses it.
    static void releaseInstance();

    FWCommands();
    /// Writes a change never persisted (under the file lock), then ends the
    /// host's tracing: traceInited 0, logFilePtr closed and set to NULL.
    ~FWCommands();
    FWCommands(const FWCommands&) = delete;
    FWCommands& operator=(const FWCommands&) = delete;

    // ---- rule store and rule file -------------------------------------

    /// Brings the table up to date with the rule file; with `lock` opens a
    /// locked update (throws SystemException 13058 when the lock cannot be
    /// taken). A missing or unreadable file outside an update, or an
    /// unreadable one inside, is repaired under the lock: kept aside as
    /// "QyvRules.corrupt" (or the next free ".corrupt.N"), the default rule
    /// added when the table lacks it. A file that cannot be read (EIO, say)
    /// is tried again a few times, then left as it is: SystemException
    /// 13058, with the lock released.
    int loadRuleTable(bool lock) WARD_EXCLUDES(m_mutex);
    /// Whether this instance kept a damaged rule file aside: its table lacks
    /// the rules the kernel may still hold from it.
    bool keptRuleFileAside() WARD_EXCLUDES(m_mutex);
    /// Writes the table (temporary file, fsync, rename) and ends one hold of
    /// the locked update. A failed write throws 13058 after unlocking; the
    /// old file stays.
    int persistRuleTable() WARD_EXCLUDES(m_mutex);
    void loadDefaultRules() WARD_EXCLUDES(m_mutex);
    /// Empties the table in memory; the file is not touched.
    void clearRuleTable() WARD_EXCLUDES(m_mutex);
    int getStoredRulesBasedOnCategory(unsigned category, std::vector<FWExtDetailedData>& rules) WARD_EXCLUDES(m_mutex);

    // ---- numbering and edits --------------------------------------------

    int addRule(FWExtDetailedData rule, std::vector<FWExtDetailedData>& results, unsigned category)
        WARD_EXCLUDES(m_mutex);
    /// Numbers, adds and stores a rule without checking it. The store's
    /// mutex is taken either way; `lockedUpdate` chooses whether the call is
    /// a locked update of its own (file lock, load, commit) or only writes
    /// the rule file afterwards (persistRuleTable).
    int addRule(FWExtDetailedData rule, bool lockedUpdate) WARD_EXCLUDES(m_mutex);
    int updateRule(FWExtDetailedData rule, std::vector<FWExtDetailedData>& results, unsigned category)
        WARD_EXCLUDES(m_mutex);
    int swapRules(std::vector<int> ruleNos, std::vector<FWExtDetailedData>& results, unsigned category)
        WARD_EXCLUDES(m_mutex);
    /// 1, or 0 when a rule stayed because its kernel delete failed.
    int deleteRule(unsigned category) WARD_EXCLUDES(m_mutex);
    void deleteRule(std::vector<int> ruleNos) WARD_EXCLUDES(m_mutex);
    void deleteRule(std::vector<int> ruleNos, std::vector<FWExtDetailedData>& results, unsigned category)
        WARD_EXCLUDES(m_mutex);
    void reSequenceRulenumbers() WARD_EXCLUDES(m_mutex);

    // ---- queries and reconciliation -------------------------------------

    bool getStoredRuleByNumber(int ruleNo, FWExtDetailedData& rule) WARD_EXCLUDES(m_mutex);
    /// Brings the table up to date with the rule file once and lets `look`
    /// read it, under the store's lock: several questions answered from one
    /// reading, and nothing copied that `look` does not copy. `look` must
    /// not call the store.
    void withStoredRules(const std::function<void(const RuleTable&)>& look) WARD_EXCLUDES(m_mutex);
    /// The same without reading the rule file: the table as this
    /// instance's last operation left it, to see what that operation did.
    void withTableAsLeft(const std::function<void(const RuleTable&)>& look) WARD_EXCLUDES(m_mutex);
    int ruleCountInStore(unsigned category) WARD_EXCLUDES(m_mutex);
    bool isRuleInStore(int ruleNo) WARD_EXCLUDES(m_mutex);
    int getStoredRules(std::vector<FWExtDetailedData>& rules) WARD_EXCLUDES(m_mutex);
    int getIpfwRule(std::vector<FWExtDetailedData>& rules) WARD_EXCLUDES(m_mutex);
    int getRealTimeRule(std::vector<FWExtDetailedData>& rules) WARD_EXCLUDES(m_mutex);
    int getRealTimeRulesBasedOnCategory(unsigned category, std::vector<FWExtDetailedData>& rules)
        WARD_EXCLUDES(m_mutex);
    int deleteRulesFromIpfw() WARD_EXCLUDES(m_mutex);
    int applyAllStoredRules() WARD_EXCLUDES(m_mutex);
    int ruleHealthCheck() WARD_EXCLUDES(m_mutex);

    // ---- firewall switches ----------------------------------------------

    int getIpfwStatus(bool& enabled) WARD_EXCLUDES(m_mutex);
    int setIpfwStatus(bool enable) WARD_EXCLUDES(m_mutex);
    int getLogLevel(int& level) WARD_EXCLUDES(m_mutex);
    int setLogLevel(int level) WARD_EXCLUDES(m_mutex);

    // ---- checks and single kernel steps ---------------------------------

    bool validateIPAddresses(FWExtDetailedData& rule, TargetType target) WARD_EXCLUDES(m_mutex);
    bool validatePortNumber(FWExtDetailedData& rule, TargetType target) WARD_EXCLUDES(m_mutex);
    int addRuleToIpfw(FWExtDetailedData rule) WARD_EXCLUDES(m_mutex);
    int deleteRuleFromIpfw(int ruleNo) WARD_EXCLUDES(m_mutex);
    int tokenizer(std::vector<std::string>& tokens, std::string text, char separator);

    static std::atomic<FWCommands*> m_pSelf;
    static std::mutex m_instanceMutex;

private:
    /// One locked update, made with the store's mutex held and gone before
    /// it is released: loadRuleTableLocked(true) on construction; commit()
    /// writes a changed table and releases the file lock; on a failure on
    /// its way out the destructor does the same, swallowing a write error.
    class Update {
    public:
        explicit Update(FWCommands& store);
        ~Update();
        Update(const Update&) = delete;
        Update& operator=(const Update&) = delete;
        void commit();
        /// Commits; when the rule file cannot be written, `undoKernel` puts
        /// the kernel back as the old file has it (still under the file
        /// lock), the table is read from the file again at the next load,
        /// and the failure goes on.
        void commitOrUndo(const std::function<void()>& undoKernel);

    private:
        FWCommands& m_store;
        bool m_done = false;
    };

    /// The rule file of an addition written while ipfw runs; see
    /// FWCommandsInternal.h.
    struct WriteAhead;

    /// Takes the file lock, which must not be held yet.
    void acquireFileLock() WARD_REQUIRES(m_mutex);
    /// Drops the file lock when held.
    void releaseFileLock() WARD_REQUIRES(m_mutex);
    bool fileLockHeld() const WARD_REQUIRES(m_mutex) { return m_ruleFileFd >= 0; }
    int loadRuleTableLocked(bool lock) WARD_REQUIRES(m_mutex);
    int persistRuleTableLocked() WARD_REQUIRES(m_mutex);
    int getStoredRulesBasedOnCategoryLocked(unsigned category, std::vector<FWExtDetailedData>& rules)
        WARD_REQUIRES(m_mutex);
    /// addRule with its checks and results, as one locked update.
    int addCheckedRuleLocked(FWExtDetailedData rule, std::vector<FWExtDetailedData>& results, unsigned category)
        WARD_REQUIRES(m_mutex);
    /// applyAllStoredRules inside the caller's locked update.
    int applyAllStoredRulesLocked() WARD_REQUIRES(m_mutex);
    int addRuleToIpfwLocked(FWExtDetailedData rule) WARD_REQUIRES(m_mutex);
    int deleteRuleFromIpfwLocked(int ruleNo) WARD_REQUIRES(m_mutex);
    /// Reads the rule file into the table; false (table untouched) when it
    /// is missing or damaged. `missing` tells which. Throws 13058 when it
    /// cannot be read.
    bool readRuleFile(bool& missing) WARD_REQUIRES(m_mutex);
    /// The corrupt-file path, under the file lock: the caller's when it
    /// holds it (kept), else one taken and released here.
    void repairRuleFile() WARD_REQUIRES(m_mutex);
    /// The allow-all rule 5002.
    static FWExtDetailedData defaultRule();
    /// The rule file's bytes for the table as it is now, and where its
    /// records stand in them (null when that is not known).
    std::string tableText(std::unique_ptr<RuleFileLayout>& layout) const WARD_REQUIRES(m_mutex);
    void writeRuleFile() WARD_REQUIRES(m_mutex);
    /// Whether m_fileText and its layout are the table's bytes: where an
    /// edit can start its text from.
    bool textIsTable() const WARD_REQUIRES(m_mutex);
    /// Makes the rule file's text for the table as an edit left it from the
    /// text it started from (`known`: textIsTable() then): `removed` taken
    /// out, then the table's rule `added` (if any) put in. Nothing when a
    /// record cannot be spliced; the next write then writes the table whole.
    void prepareText(bool known, std::vector<FWExtDetailedData> removed, const std::optional<uint16_t>& added)
        WARD_REQUIRES(m_mutex);
    /// Called while ipfw runs: stores the rule under the number it is being
    /// added with, writes the rule file for that table to a temporary and
    /// hands back the category's records. On any failure nothing stays
    /// stored, written or handed back, and the addition goes on as usual.
    void writeAhead(WriteAhead& ahead, const FWExtDetailedData& rule) noexcept WARD_REQUIRES(m_mutex);
    /// Ends the locked update; writes first when the table changed since it
    /// was read.
    void endUpdate(bool write) WARD_REQUIRES(m_mutex);
    /// The checks of an addition; they touch nothing the mutex guards.
    static void checkRule(FWExtDetailedData& rule);
    static bool checkAddress(FWExtDetailedData& rule, TargetType target);
    static bool checkPort(const FWExtDetailedData& rule, TargetType target);
    using NumberSet = std::set<uint16_t>;
    /// The numbers the kernel holds, ascending; throws 13058 when the
    /// kernel list cannot be read.
    using KernelNumbers = std::vector<uint16_t>;
    static KernelNumbers kernelNumbers();
    /// The numbers of `kernel` that the table lacks.
    NumberSet straysOf(const KernelNumbers& kernel) WARD_REQUIRES(m_mutex);
    /// A number neither the table nor `kernel` holds.
    uint16_t chooseRuleNumber(const FWExtDetailedData& rule, const KernelNumbers& kernel) WARD_REQUIRES(m_mutex);
    /// Renumbers, moving each rule in the kernel and the table; each move is
    /// recorded in m_moves.
    void reSequenceLocked(const NumberSet& strays) WARD_REQUIRES(m_mutex);
    struct Move;
    /// After a command file of renumbering moves failed: finds from the
    /// kernel's numbers (`before` the run, and now) how many of its commands
    /// ran, hands each move made whole to `apply` and takes a lone add back
    /// out of the kernel.
    void takeInPartialMoves(const std::vector<Move>& moves, const std::vector<uint16_t>& before,
                            const std::function<void(const Move&)>& apply) WARD_REQUIRES(m_mutex);
    /// After a rule file that could not be written: puts the rules the last
    /// renumbering moved back under their old numbers in the kernel (the
    /// file still has them there), best effort, latest move first.
    void undoMovesInKernel() WARD_REQUIRES(m_mutex);
    /// Numbers, adds to ipfw and stores; the status of ipfw. With `ahead`
    /// (the update is written right after) the rule file is written while
    /// ipfw runs and put in place once ipfw has taken the rule under the
    /// number the file was written with.
    /// `kernel` null: read from the kernel.
    int addRuleLocked(FWExtDetailedData& rule, WriteAhead* ahead = nullptr, const KernelNumbers* kernel = nullptr)
        WARD_REQUIRES(m_mutex);
    /// Commits the update of an addition or a renumbering. When the rule
    /// file cannot be written, the rule ipfw took (`added`, -1 for none) is
    /// deleted from the kernel and the table, the renumbering's moves are
    /// undone in the kernel, and the failure goes on.
    void commitUndoingMoves(Update& update, int added) WARD_REQUIRES(m_mutex);
    /// Deletes each number from the kernel and, once that is done, from the
    /// table; the rules taken out of the table go to `deleted`.
    void deleteNumbersLocked(const std::vector<int>& ruleNos, std::vector<FWExtDetailedData>& deleted)
        WARD_REQUIRES(m_mutex);
    /// Deletes one rule of the table, writing the rule file without it to a
    /// temporary while ipfw runs and putting it in place once ipfw has
    /// taken the rule out; the rule goes to `deleted` as with
    /// deleteNumbersLocked. False, with nothing done, where the file's text
    /// cannot be made that way (the caller then deletes as usual).
    bool deleteWritingAheadLocked(int ruleNo, std::vector<FWExtDetailedData>& deleted) WARD_REQUIRES(m_mutex);
    /// Commits a delete; a failed write puts `deleted` back into the kernel.
    void commitDeletes(Update& update, const std::vector<FWExtDetailedData>& deleted) WARD_REQUIRES(m_mutex);
    bool deleteFromKernelQuietly(int ruleNo) WARD_REQUIRES(m_mutex);
    /// After an ipfw addition under `ruleNo` failed: deletes that number
    /// from the kernel while the kernel list holds it (a few tries).
    void takeBackFailedAddition(int ruleNo) WARD_REQUIRES(m_mutex);
    void appendCategory(unsigned category, std::vector<FWExtDetailedData>& rules) WARD_REQUIRES(m_mutex);

    std::string m_ruleFilePath;      // set by the constructor
    std::string m_lockFilePath;      // the lock file beside it
    ward::Mutex m_mutex;             // every exported operation
    RuleTable* m_ruleStore WARD_GUARDED_BY(m_mutex) WARD_PT_GUARDED_BY(m_mutex);
    int m_ruleFileFd WARD_GUARDED_BY(m_mutex);  // OFD-locked QyvRules.lock; -1 when not held
    bool m_readRuleFile WARD_GUARDED_BY(m_mutex); // false: the next load skips the file once
    bool m_dirty WARD_GUARDED_BY(m_mutex);      // the table differs from the file
    bool m_keptAside WARD_GUARDED_BY(m_mutex) = false; // a damaged rule file was kept aside
    bool m_cacheValid WARD_GUARDED_BY(m_mutex); // m_fileText holds bytes of the table
    std::string m_fileText WARD_GUARDED_BY(m_mutex); // the rule file as last read or written
    /// Its records' places; null when not known.
    std::unique_ptr<RuleFileLayout> m_fileLayout WARD_GUARDED_BY(m_mutex);
    /// The text prepareText made for the edit being committed; the next
    /// write takes it, and the commit drops what it left.
    struct PreparedText {
        std::string text;
        std::unique_ptr<RuleFileLayout> layout;
    };
    std::unique_ptr<PreparedText> m_prepared WARD_GUARDED_BY(m_mutex);
    /// An unreadable rule file that could not be kept aside: not replaced.
    wardfile::UnreadableFile m_unreadable;
    struct Move {
        uint16_t to;
        FWExtDetailedData rule; // as it was, under its old number
    };
    /// The moves of the renumbering in the update being made.
    std::vector<Move> m_moves WARD_GUARDED_BY(m_mutex);
};

} // namespace FirewallSDK
