// genbench [BUNDLES]: the generator's cost on BUNDLES application bundles
// (default 2,000) made in a scratch folder (BundleTree.h). One run times the scan, the
// export, the import, md5sum over the same files (one child, names through
// xargs -0) and the dependency scanner alone over every file; checks that
// the import holds every executable; prints counts, bytes, times and the
// ratios export/md5sum and export/scanner. Exit 1 when a check fails.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BundleTree.h"
#include "ProfileGenerator.h"
#include "LoadAverage.h"
#include "scanner.h"

// Global definitions whose start values are null and zero; nothing in this program reads or
// changes them.
FILE* logFilePtr = nullptr;
int traceInited = 0;

namespace fs = std::filesystem;
using AppProtection::ProfileGenerator;

namespace {

// steady_clock measures elapsed wall time that is not disturbed by clock adjustments.
double seconds(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    long bundles = 2000;
    // The assignment happens only when there is exactly one argument. strtol ignores trailing
    // characters and gives 0 for a non-number, and 0 fails the lower bound.
    if (argc > 2 || (argc == 2 && ((bundles = std::strtol(argv[1], nullptr, 10)) < 1 || bundles > 1000000))) {
        std::fprintf(stderr, "usage: genbench [BUNDLES] (1 to 1000000, default 2000)\n");
        return 2;
    }
    // An empty path is how ScratchDir reports that mkdtemp failed, hence perror.
    const genbench::ScratchDir scratch("genbench");
    if (scratch.path.empty()) {
        std::perror("genbench: mkdtemp");
        return 1;
    }
    const std::string work = scratch.path, apps = work + "/Applications";
    genbench::BundleTree tree;
    if (!genbench::makeBundles(work, apps, bundles, tree))
        return 1;
    const std::vector<std::string>& files = tree.files;
    const uint64_t bytes = tree.bytes;

    // A separate importer keeps the imported records apart from the scan's candidates, so each
    // count checks its own step.
    ProfileGenerator generator, importer;
    const std::string profile = work + "/profile.data";
    bool scanned = false, exported = false, imported = false, summed = false;
    // The order matters: the scan reads every file first, so the timed steps that follow all read
    // cached bytes. The export writes the profile, and the import then reads it back.
    const double scan = seconds([&] { scanned = generator.loadAppsFromFolder(apps); });
    const double exportTime = seconds([&] { exported = generator.exportAppToProfile(profile); });
    const double importTime = seconds([&] { imported = importer.importAppsFromProfile(profile); });
    const double md5 = seconds([&] { summed = genbench::md5sumAll(files, work); });
    long executables = 0;
    const double scanner = seconds([&] {
        for (const std::string& f : files) {
            // The returned value is added to the count, and the total is checked against the
            // number of bundles at the end.
            executables += isFileMachOExecutable(f.c_str());
            dependant_libraries libs = {0, nullptr};
            // On a return of 1, each name and then the array are freed, matching the way the
            // collected names are released elsewhere.
            if (getDependantLibraries(f.c_str(), &libs) == 1 && libs.names != nullptr) {
                for (int32_t k = 0; k < libs.count; ++k)
                    std::free(libs.names[k]);
                std::free(libs.names);
            }
        }
    });

    const size_t candidates = generator.getAppList(false).size();
    const size_t records = importer.getAppList(false).size();
    // Checking existence first avoids file_size throwing when the export created no profile; the
    // size is then printed as 0.
    const uint64_t profileBytes = fs::exists(profile) ? fs::file_size(profile) : 0;
    std::printf("Compared: the export fingerprints every executable and library (an MD5 of each file), reads\n"
                "their load commands and writes the profile; md5sum in one process fingerprints the same files,\n"
                "the floor of any fingerprinting of them, and the dependency scanner alone reads the same load\n"
                "commands. All read the same cached bytes: the scan read every file first.\n"
                "load average %s\n",
                benchsupport::loadAverage().c_str());
    std::printf("bundles %ld, files %zu, bytes %llu, candidates %zu, imported %zu, profile bytes %llu\n", bundles,
                files.size(), static_cast<unsigned long long>(bytes), candidates, records,
                static_cast<unsigned long long>(profileBytes));
    std::printf("scan %.3f s, export %.3f s, import %.3f s, md5sum %.3f s, scanner %.3f s\n", scan, exportTime,
                importTime, md5, scanner);
    std::printf("export/md5sum %.2f, export/scanner %.2f\n", exportTime / md5, exportTime / scanner);
    bool ok = true;
    // A failed check is reported and the rest still run, so one run shows every failure; any
    // failure alone turns the exit status to 1.
    auto check = [&](bool cond, const char* what) {
        if (!cond) {
            std::fprintf(stderr, "genbench: %s\n", what);
            ok = false;
        }
    };
    // One candidate per bundle: the scan must find exactly the bundles made, no more and no fewer.
    check(scanned && static_cast<long>(candidates) == bundles, "the scan did not find every bundle");
    check(exported, "the export failed");
    // One imported record per executable; each bundle has one, so the count must equal the number
    // of bundles.
    check(imported && static_cast<long>(records) == bundles, "the import does not hold every executable");
    check(summed, "md5sum failed");
    check(executables == bundles, "the scanner did not take every executable");
    return ok ? 0 : 1;
}
