// allowbench [BUNDLES]: rulegen's "allow" on BUNDLES and 4 x BUNDLES
// application bundles (default 1,000) made in a scratch folder
// (BundleTree.h). At each size it runs, alternated, five times each (medians):
// rulegen scan; rulegen scan allow; rulegen scan allow export; md5sum of the
// bundles' files. allow's part is the second less the first (within the
// runs' spread once allow is linear); the growth of the second from the
// small size to the large one shows whether allow grows with the bundles
// (about 4) or faster. The third against md5sum is the whole command
// against the floor of any fingerprinting of the same files. Checks that the exported profile holds
// every executable, allowed; exit 1 when a check fails.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BundleTree.h"
#include "LoadAverage.h"
#include "Spawn.h"

namespace {

double seconds(const std::function<bool()>& f, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = f() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool rulegen(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {ALLOWBENCH_RULEGEN};
    argv.insert(argv.end(), args.begin(), args.end());
    return wardtest::waitExit(wardtest::spawnQuiet(argv)) == 0;
}

struct size_result {
    long bundles = 0;
    size_t files = 0;
    double scan = 0, allow = 0, exported = 0, md5 = 0;
    bool ok = false;
};

size_result measure(long bundles)
{
    size_result r;
    r.bundles = bundles;
    const genbench::ScratchDir scratch("allowbench");
    if (scratch.path.empty()) {
        std::perror("allowbench: mkdtemp");
        return r;
    }
    const std::string work = scratch.path, apps = work + "/Applications", profile = work + "/profile.data";
    genbench::BundleTree tree;
    if (!genbench::makeBundles(work, apps, bundles, tree))
        return r;
    r.files = tree.files.size();
    std::vector<double> scan, allow, exported, md5;
    bool ok = true;
    for (int round = 0; round < 5; ++round) {
        scan.push_back(seconds([&] { return rulegen({"scan", apps}); }, ok));
        allow.push_back(seconds([&] { return rulegen({"scan", apps, "allow"}); }, ok));
        exported.push_back(seconds([&] { return rulegen({"scan", apps, "allow", "export", profile}); }, ok));
        md5.push_back(seconds([&] { return genbench::md5sumAll(tree.files, work); }, ok));
    }
    r.scan = median(scan);
    r.allow = median(allow);
    r.exported = median(exported);
    r.md5 = median(md5);
    // The answer: one allowed rule a bundle's executable.
    std::string listing;
    ok = ok && wardtest::runReading(ALLOWBENCH_RULEGEN, {ALLOWBENCH_RULEGEN, "import", profile, "list"}, listing);
    long rules = 0, allowed = 0;
    for (size_t at = 0; (at = listing.find(".app\t", at)) != std::string::npos; ++at) {
        ++rules;
        // group, path, hash, then "1" for allowed
        const size_t eol = listing.find('\n', at);
        const std::string line = listing.substr(at, eol - at);
        size_t tab = 0;
        for (int k = 0; k < 3 && tab != std::string::npos; ++k)
            tab = line.find('\t', tab + 1);
        allowed += tab != std::string::npos && line.compare(tab + 1, 2, "1\t") == 0;
    }
    r.ok = ok && rules == bundles && allowed == bundles;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    long bundles = 1000;
    if (argc > 2 || (argc == 2 && ((bundles = std::strtol(argv[1], nullptr, 10)) < 1 || bundles > 250000))) {
        std::fprintf(stderr, "usage: allowbench [BUNDLES] (1 to 250000, default 1000)\n");
        return 2;
    }
    const size_result small = measure(bundles);
    const size_result large = measure(4 * bundles);
    std::printf("Compared: rulegen scan, then allow (every group allowed), then export, which fingerprints every\n"
                "executable and library; md5sum in one process fingerprints the same files, the floor of any\n"
                "fingerprinting of them. allow's part is scan + allow less scan alone.\n"
                "load average %s\n",
                benchsupport::loadAverage().c_str());
    bool ok = true;
    for (const size_result* r : {&small, &large}) {
        std::printf("bundles %ld, files %zu: scan %.3f s, scan + allow %.3f s (allow %.3f s), scan + allow + export "
                    "%.3f s, md5sum %.3f s, export/md5sum %.2f (medians of 5)\n",
                    r->bundles, r->files, r->scan, r->allow, r->allow - r->scan, r->exported, r->md5,
                    r->exported / r->md5);
        if (!r->ok) {
            std::fprintf(stderr, "allowbench: at %ld bundles a run failed or the profile lacks an allowed rule\n",
                         r->bundles);
            ok = false;
        }
    }
    std::printf("growth from %ld to %ld bundles: scan + allow %.2f (goal <= 5), scan %.2f, md5sum %.2f\n",
                small.bundles, large.bundles, large.allow / small.allow, large.scan / small.scan,
                large.md5 / small.md5);
    return ok ? 0 : 1;
}
