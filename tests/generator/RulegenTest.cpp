// rulegen as a script runs it: its output, exit statuses and messages.
#include <filesystem>

#include <sys/syscall.h>

#include "FileIO.h"
#include "GeneratorTestSupport.h"
#include "ProcessSupport.h"

using namespace gentest;
using testfiles::TempDir;

namespace {

// The exit status of the last command in the shell line, and everything it wrote to both streams.
struct Outcome {
    int status;
    std::string out;
};

/// rulegen with `args` (a shell word list), standard error into the output.
Outcome rulegen(const std::string& args)
{
    // echo "#$?" adds rulegen's exit status after a '#'.
    const std::string text = wardtest::shellOutput(std::string(RULEGEN) + " " + args + " 2>&1; echo \"#$?\"");
    // rfind finds the last '#', so a '#' inside rulegen's own output is left alone. For example,
    // "x\n#2" gives status 2 and output "x\n".
    const size_t mark = text.rfind('#');
    return {std::stoi(text.substr(mark + 1)), text.substr(0, mark)};
}

// One line of rulegen's listing: group, path, hash, exec and network action separated by tabs,
// then a fixed 1. For example, line("/g", "", "", 0, 1) is "/g\t\t\t0\t1\t1\n".
std::string line(const std::string& group, const std::string& path, const std::string& hash, int exec, int nw)
{
    return group + "\t" + path + "\t" + hash + "\t" + std::to_string(exec) + "\t" + std::to_string(nw) + "\t1\n";
}

TEST(Rulegen, ScanAllowExportImport)
{
    GEN_NEEDS_TREE();
    TempDir dir;
    const std::string p = dir / "P";
    Outcome scan = rulegen("scan /Applications groups");
    EXPECT_EQ(scan.status, 0);
    // A group-only listing shows each of the four groups with an empty path and hash, exec 0 and
    // network action 1.
    EXPECT_EQ(scan.out, line(kA, "", "", 0, 1) + line(kB, "", "", 0, 1) + line("/Applications/Empty.app", "", "", 0, 1) +
                            line("/Applications/Link.app", "", "", 0, 1));
    // The allow step sets exec to 1 on every group before the export.
    EXPECT_EQ(rulegen("scan /Applications allow export " + p).status, 0);
    Outcome list = rulegen("import " + p + " list");
    EXPECT_EQ(list.status, 0);
    // Empty.app and Link.app write no records, so the imported listing holds only A's two
    // executables.
    EXPECT_EQ(list.out, line(kA, kBExe, md5sum(kBExe), 1, 1) + line(kA, kAExe, md5sum(kAExe), 1, 1));
}

TEST(Rulegen, ExportCountsTheRecordsItLeftOut)
{
    GEN_NEEDS_TREE();
    TempDir dir;
    const std::string p = dir / "P";
    // All cases export to the same P, so each export replaces the one before.
    const std::string leftOut = "rulegen: export " + p + ": ";
    struct Case {
        const char* name;
        std::string args;
        std::string out;
        std::string list;
    } cases[] = {
        {"one bundle", "add " + kA, "", line(kA, kBExe, md5sum(kBExe), 0, 1) + line(kA, kAExe, md5sum(kAExe), 0, 1)},
        {"the inner bundle first", "add " + kB + " add " + kA,
         leftOut + "1 records left out: a fingerprint already exported\n", line(kB, kBExe, md5sum(kBExe), 0, 1)},
        {"three copies of one group", "add " + kA + " add " + kA + " add " + kA,
         leftOut + "2 records left out: a fingerprint already exported\n",
         line(kA, kBExe, md5sum(kBExe), 0, 1) + line(kA, kAExe, md5sum(kAExe), 0, 1)},
    };
    // The number in the message follows the later groups that repeat a fingerprint: one for A
    // after B, and two for the second and third copies of A. The file keeps only what was written
    // first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = rulegen(c.args + " export " + p);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(rulegen("import " + p + " list").out, c.list);
    }
}

// Exit status 1 is a failed operation, 2 is a usage error and 3 is a failed scan. Usage errors are
// checked only for the start of the usage text, and scan errors for their prefix.
TEST(Rulegen, FailuresAndUsage)
{
    TempDir dir;
    testfiles::writeFile(dir / "file", "x");
    struct Case {
        const char* name;
        std::string args;
        int status;
        std::string out;
    } cases[] = {
        {"import of a missing file", "import " + dir / "missing" + " list", 1,
         "rulegen: import " + dir / "missing" + " failed\n"},
        {"stops at the failure", "add /g list import " + dir / "missing" + " list", 1,
         "/g\t\t\t0\t1\t1\nrulegen: import " + dir / "missing" + " failed\n"},
        {"scan of a regular file", "scan " + dir / "file", 3, ""},
        {"no arguments", "", 2, ""},
        {"unknown operation, nothing run", "add /g list frobnicate", 2, ""},
        {"missing argument", "add /g list export", 2, ""},
        {"add and delete", "add /a add /b add /a delete /a groups", 0, "/b\t\t\t0\t1\t1\n"},
    };
    // In "stops at the failure", the first list is printed but the one after the failed import is
    // not. In "unknown operation", the add and list before it never run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = rulegen(c.args);
        EXPECT_EQ(o.status, c.status) << o.out;
        if (c.status == 2)
            EXPECT_EQ(o.out.rfind("usage: rulegen", 0), 0u) << o.out;
        else if (c.status == 3)
            EXPECT_NE(o.out.find("rulegen: scan " + dir / "file" + ": "), std::string::npos) << o.out;
        else
            EXPECT_EQ(o.out, c.out);
    }
    // No failing case creates the missing file.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

/// Whether the process `pid` is in a fcntl() call (waiting for a lock).
bool inFcntl(pid_t pid)
{
    // The first field of /proc/<pid>/syscall is the number of the system call the process is
    // blocked in. rfind at 0 tests for the fcntl number as a prefix.
    const std::string call = testfiles::readFile("/proc/" + std::to_string(pid) + "/syscall");
    return call.rfind(std::to_string(SYS_fcntl) + " ", 0) == 0;
}

// A daemon's edit lands between rulegen's import and its export: rulegen
// waits for the profile's lock (held by python3's lockf) after its import,
// and the file is replaced meanwhile. The export is refused, the edit kept.
TEST(Rulegen, ExportRefusedWhenTheProfileChangedSinceItsImport)
{
    GEN_NEEDS_TREE();
    TempDir dir;
    const std::string p = dir / "P";
    ASSERT_EQ(rulegen("add " + kA + " export " + p).status, 0);
    // python3 takes the exclusive lock on P, writes "held" and keeps the lock for up to 120 s. The
    // test kills it once the edit has been written.
    proc::Child holder({"/usr/bin/python3", "-c",
                        "import fcntl, sys, time\n"
                        "f = open(sys.argv[1], 'r+')\n"
                        "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                        "print('held', flush=True)\n"
                        "time.sleep(120)\n",
                        p},
                       dir / "holder.out");
    // Rulegen starts only after the lock is held, so its export has to wait.
    ASSERT_TRUE(proc::waitFor([&] { return testfiles::readFile(dir / "holder.out") == "held\n"; }, 30));
    proc::Child gen({RULEGEN, "import", p, "delete", kB, "export", p}, dir / "rulegen.out", dir / "rulegen.err");
    // Rulegen blocked in fcntl means its import is done and its export is waiting for the lock.
    ASSERT_TRUE(proc::waitFor([&] { return inFcntl(gen.pid()); }, 30))
        << "rulegen waits for the lock: " << testfiles::readFile("/proc/" + std::to_string(gen.pid()) + "/syscall")
        << testfiles::readFile(dir / "rulegen.err");
    // The daemon's edit, written while rulegen waits (its lock is python's).
    const std::string edited = testfiles::readFile(p) + " ";
    // The appended space changes P's bytes while rulegen waits, so the file differs from what
    // rulegen imported.
    ASSERT_EQ(0, wardfile::replaceFile(p, 0660, edited.data(), edited.size()).error);
    // Killing the holder releases the lock, and rulegen's export then finds the changed file.
    holder.signal(SIGKILL);
    // Rulegen exits with status 1, prints the refusal and then the failure, and P keeps the edit.
    EXPECT_EQ(1, gen.wait(30));
    EXPECT_EQ("rulegen: export " + p + " refused: it changed since it was imported (import it again)\n"
              "rulegen: export " + p + " failed\n",
              testfiles::readFile(dir / "rulegen.err"));
    EXPECT_EQ(edited, testfiles::readFile(p));
}

} // namespace

namespace {

TEST(RulebuilderLibrary, ExportsEveryOperationAndLeavesTheHostSymbolsToTheHost)
{
    // nm -DC lists the library's dynamic symbols with demangled names. A "T" marks a symbol
    // defined in the text section.
    const std::string symbols = wardtest::shellOutput(std::string("nm -DC '") + RULEBUILDER + "'");
    ASSERT_FALSE(symbols.empty());
    // getAppList appears with its [abi:cxx11] tag, as demangled names show it for a function whose
    // return type uses the new string ABI.
    for (const char* op :
         {"ProfileGenerator()", "~ProfileGenerator()", "loadInstalledApplications()", "loadAppsFromFolder(",
          "addAppToList(AppProtection::BasicAppRecord&)", "deleteAppFromList(AppProtection::BasicAppRecord&)",
          "updateAppInList(AppProtection::BasicAppRecord&)", "getAppList[abi:cxx11](bool)", "enforceAppList()",
          "exportAppToProfile(", "importAppsFromProfile(", "loadRecommendedProfile()", "importCurrentProfile()"}) {
        SCOPED_TRACE(op);
        EXPECT_NE(symbols.find(std::string(" T AppProtection::ProfileGenerator::") + op), std::string::npos);
    }
    // Defined by the host program only: declared or unused here.
    for (const char* host : {"logFilePtr", "traceInited"}) {
        SCOPED_TRACE(host);
        // B, D, T and C are the kinds a definition would show. An undefined reference to these
        // host symbols is allowed, but no definition of them may be present.
        for (const char* kind : {" B ", " D ", " T ", " C "})
            EXPECT_EQ(symbols.find(std::string(kind) + host + "\n"), std::string::npos);
    }
}

} // namespace
