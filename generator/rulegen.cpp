// rulegen OPERATION...
//
// Runs the operations in turn on one profile generator, stopping at the
// first that fails:
//   scan DIR      the bundles below DIR        installed  those below /Applications
//   import PATH   the rules of a profile       current    the machine's profile
//   recommended   the recommended profile      add GROUP  a record for GROUP
//   delete GROUP  every record of GROUP        allow      each group may launch, all network
//   list          every record                 groups     one record per group
//   enforce       the temporary profile        export PATH  the list into a profile
// list and groups print per record: group, path, fingerprint, execution,
// network action, enabled, tab-separated. export warns, with their count,
// of the records left out because a fingerprint of theirs was exported, and
// says when appwardd runs on the profile it replaces. An export into a
// profile imported before is refused when the file changed since.
// Exit status: 0 all done, 1 an operation failed, 2 usage, 3 an exception.
#include <clocale>
#include <cstdio>
#include <exception>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ConfigController.h"
#include "ProfileGenerator.h"

// The trace host: the libraries trace through these.
FILE* logFilePtr = nullptr;
int traceInited = 0;

namespace {

using AppProtection::BasicAppRecord;
using AppProtection::ProfileGenerator;

int usage()
{
    std::fprintf(stderr, "usage: rulegen OPERATION...\n"
                         "  scan DIR | installed | import PATH | current | recommended | add GROUP |\n"
                         "  delete GROUP | allow | list | groups | enforce | export PATH\n");
    return 2;
}

void print(const std::list<BasicAppRecord>& records)
{
    for (const BasicAppRecord& r : records)
        std::printf("%s\t%s\t%s\t%d\t%d\t%d\n", r.getAppGroup().c_str(), r.getAppPath().c_str(),
                    r.getApplicationHash().c_str(), r.getExecAllowed() ? 1 : 0, static_cast<int>(r.getNwAction()),
                    r.getEnabled() ? 1 : 0);
}

BasicAppRecord groupRecord(const std::string& group)
{
    BasicAppRecord r;
    r.setAppGroup(group);
    return r;
}

/// A running appwardd holds a lock on its PID file: its process id, or 0.
pid_t runningDaemon()
{
    const std::string path = AppProtection::ConfigController::getInstance()->getPidFilePath();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held ? fl.l_pid : 0;
}

/// Exporting into the daemon's own profile while it runs: the daemon reads
/// the new file before its next change instead of writing over it.
void sayWhenDaemonRuns(const std::string& path)
{
    if (path != AppProtection::ConfigController::getInstance()->getProfilePath())
        return;
    if (const pid_t pid = runningDaemon())
        std::fprintf(stderr, "rulegen: appwardd is running (pid %d): it reads %s again before its next change\n",
                     static_cast<int>(pid), path.c_str());
}

struct Step {
    std::string name; ///< the operation and its argument, for messages
    std::function<bool(ProfileGenerator&)> run;
};

/// The whole chain, or false on a usage error: nothing runs before the
/// command line is known to be whole.
bool parse(int argc, char** argv, std::vector<Step>& steps)
{
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        auto withArgument = [&](std::function<bool(ProfileGenerator&, const std::string&)> f) {
            if (i + 1 >= argc)
                return false;
            const std::string arg = argv[++i];
            steps.push_back({op + " " + arg, [f, arg](ProfileGenerator& g) { return f(g, arg); }});
            return true;
        };
        auto plain = [&](std::function<bool(ProfileGenerator&)> f) {
            steps.push_back({op, std::move(f)});
            return true;
        };
        bool ok;
        if (op == "scan")
            ok = withArgument([](ProfileGenerator& g, const std::string& a) { return g.loadAppsFromFolder(a); });
        else if (op == "installed")
            ok = plain([](ProfileGenerator& g) { return g.loadInstalledApplications(); });
        else if (op == "import")
            ok = withArgument([](ProfileGenerator& g, const std::string& a) { return g.importAppsFromProfile(a); });
        else if (op == "current")
            ok = plain([](ProfileGenerator& g) { return g.importCurrentProfile(); });
        else if (op == "recommended")
            ok = plain([](ProfileGenerator& g) { return g.loadRecommendedProfile(); });
        else if (op == "add")
            ok = withArgument([](ProfileGenerator& g, const std::string& a) {
                BasicAppRecord r = groupRecord(a);
                return g.addAppToList(r);
            });
        else if (op == "delete")
            ok = withArgument([](ProfileGenerator& g, const std::string& a) {
                BasicAppRecord r = groupRecord(a);
                return g.deleteAppFromList(r);
            });
        else if (op == "allow")
            ok = plain([](ProfileGenerator& g) {
                std::list<BasicAppRecord> groups = g.getAppList(true);
                for (BasicAppRecord& r : groups) {
                    r.setExecAllowed(true);
                    r.setNwAction(BasicAppRecord::NW_ACTION_ALLOW_ALL);
                }
                return g.updateAppsInList(groups);
            });
        else if (op == "list")
            ok = plain([](ProfileGenerator& g) {
                print(g.getAppList(false));
                return true;
            });
        else if (op == "groups")
            ok = plain([](ProfileGenerator& g) {
                print(g.getAppList(true));
                return true;
            });
        else if (op == "enforce")
            ok = plain([](ProfileGenerator& g) { return g.enforceAppList(); });
        else if (op == "export")
            ok = withArgument([](ProfileGenerator& g, const std::string& a) {
                sayWhenDaemonRuns(a);
                const bool written = g.exportAppToProfile(a);
                if (g.exportChangedSinceImport()) {
                    std::fflush(stdout);
                    std::fprintf(stderr,
                                 "rulegen: export %s refused: it changed since it was imported (import it again)\n",
                                 a.c_str());
                }
                // Not a failure: the profile holds one rule per fingerprint.
                if (written && g.exportSameFingerprint() > 0) {
                    std::fflush(stdout);
                    std::fprintf(stderr, "rulegen: export %s: %zu records left out: a fingerprint already exported\n",
                                 a.c_str(), g.exportSameFingerprint());
                }
                return written;
            });
        else
            ok = false;
        if (!ok)
            return false;
    }
    return !steps.empty();
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::vector<Step> steps;
    if (!parse(argc, argv, steps))
        return usage();
    ProfileGenerator generator;
    for (const Step& step : steps) {
        try {
            if (!step.run(generator)) {
                std::fflush(stdout);
                std::fprintf(stderr, "rulegen: %s failed\n", step.name.c_str());
                return 1;
            }
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "rulegen: %s: %s\n", step.name.c_str(), e.what());
            return 3;
        }
        std::fflush(stdout);
    }
    return 0;
}
