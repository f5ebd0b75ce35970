/*
 * Finds an executable's libraries transitively through a replaceable scanner, all under one static
 * mutex. generateDependancies records the executable's directory, clears the found list and starts
 * generateDependanciesWorker. The worker copies each scanner result into strings, frees the
 * scanner's blocks, resolves "@executable_path", and recurses only into names not yet found, so a
 * shared library or a cycle is visited once. m_foundDeps and m_binaryDir are shared by one whole
 * walk, which is why the walk holds m_instanceMutex throughout; the same mutex also guards the
 * installed scanner and the singleton's creation and deletion.
 */
#include "DependentGenerator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <libgen.h>

#include "RulebookTrace.h"

namespace AppProtection {

namespace {

class RealScanner : public DependencyScanner {
public:
    int getDependantLibraries(const char* path, dependant_libraries* libs) override
    {
        return ::getDependantLibraries(path, libs);
    }
    int isFileMachOExecutable(const char* path) override { return ::isFileMachOExecutable(path); }
};

RealScanner g_realScanner;
// Read only through scannerLocked and written only by setScanner, both under m_instanceMutex.
DependencyScanner* g_scanner WARD_GUARDED_BY(DependentGenerator::m_instanceMutex) = nullptr; // null: the real one

// The system's dirname: trailing slashes ignored, "." without a slash, "/"
// for the root.
std::string directoryOf(const std::string& path)
{
    // dirname may write into its argument, so it gets a writable NUL-terminated copy; its result
    // becomes a std::string before that copy is destroyed.
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    return ::dirname(buf.data());
}

// Frees the scanner's blocks: each name, then the array.
void freeLibraries(dependant_libraries& libs)
{
    // Runs on both the normal and the exception path; resetting names and count makes a second
    // call do nothing.
    if (libs.names == nullptr)
        return;
    for (int32_t i = 0; i < libs.count; ++i)
        std::free(libs.names[i]);
    std::free(libs.names);
    libs.names = nullptr;
    libs.count = 0;
}

} // namespace

std::atomic<DependentGenerator*> DependentGenerator::m_pSelf{nullptr};
ward::Mutex DependentGenerator::m_instanceMutex;

DependentGenerator::DependentGenerator()
{
    WARD_TRACE(depGenFlowvalue, 2, L"DependentGenerator::DependentGenerator - Created\n");
}

DependentGenerator::~DependentGenerator()
{
    WARD_TRACE(depGenFlowvalue, 2, L"DependentGenerator::~DependentGenerator - Deleted\n");
}

DependentGenerator* DependentGenerator::getInstance()
{
    WARD_TRACE(depGenFlowvalue, 4, L"DependentGenerator::getInstance - Entry\n");
    // Double-checked creation: this acquire load pairs with the release store below, so a thread
    // that sees a non-null pointer also sees a fully built object.
    DependentGenerator* self = m_pSelf.load(std::memory_order_acquire);
    if (self == nullptr) {
        ward::LockGuard<ward::Mutex> lock(m_instanceMutex);
        // A relaxed reload is enough here because the mutex already orders it against the store
        // made by another creator.
        self = m_pSelf.load(std::memory_order_relaxed);
        if (self == nullptr) {
            self = new DependentGenerator();
            m_pSelf.store(self, std::memory_order_release);
        }
    }
    WARD_TRACE(depGenFlowvalue, 4, L"DependentGenerator::getInstance - Exit\n");
    return self;
}

void DependentGenerator::releaseInstance()
{
    WARD_TRACE(depGenFlowvalue, 4, L"DependentGenerator::releaseInstance - Entry\n");
    if (m_pSelf.load(std::memory_order_acquire) != nullptr) {
        ward::LockGuard<ward::Mutex> lock(m_instanceMutex);
        // The exchange clears the pointer under the mutex, so two concurrent releases delete the
        // object at most once.
        delete m_pSelf.exchange(nullptr, std::memory_order_acq_rel);
    }
    WARD_TRACE(depGenFlowvalue, 4, L"DependentGenerator::releaseInstance - Exit\n");
}

DependencyScanner* DependentGenerator::setScanner(DependencyScanner* scanner)
{
    ward::LockGuard<ward::Mutex> lock(m_instanceMutex);
    DependencyScanner* previous = g_scanner;
    g_scanner = scanner;
    return previous;
}

DependencyScanner& DependentGenerator::scannerLocked()
{
    // The test scanner is used when one is installed; otherwise the static real one is used.
    return g_scanner != nullptr ? *g_scanner : g_realScanner;
}

std::vector<std::string> DependentGenerator::generateDependancies(const std::string& executable)
{
    WARD_TRACE(depGenFlowvalue, 0, L"DependentGenerator::generateDependancies - Entry %s\n", executable.c_str());
    std::vector<std::string> result;
    {
        ward::LockGuard<ward::Mutex> lock(m_instanceMutex);
        // For "/opt/tool/bin/tool" this is "/opt/tool/bin", so "@executable_path/../lib/a.dylib"
        // later becomes "/opt/tool/bin/../lib/a.dylib" with its ".." kept.
        m_binaryDir = directoryOf(executable);
        m_foundDeps.clear();
        generateDependanciesWorker(executable);
        // Copied while still locked, because the next walk clears m_foundDeps.
        result = m_foundDeps;
    }
    WARD_TRACE(depGenFlowvalue, 0, L"DependentGenerator::generateDependancies - Returning %d deps for %s\n",
               static_cast<int>(result.size()), executable.c_str());
    return result;
}

void DependentGenerator::generateDependanciesWorker(const std::string& path)
{
    WARD_TRACE(depGenFlowvalue, 1, L"DependentGenerator::generateDependanciesWorker - Entry %s\n", path.c_str());
    dependant_libraries libs;
    libs.count = 0;
    libs.names = nullptr;
    // Any result other than 1 counts as failure and adds nothing; the executable itself is never
    // put in the list.
    if (scannerLocked().getDependantLibraries(path.c_str(), &libs) != 1) {
        WARD_TRACE(depGenFlowvalue, 1, L"DependentGenerator::generateDependanciesWorker - Exit %s\n", path.c_str());
        return;
    }
    // Copy the names out first so that the blocks are freed even when a
    // later step throws.
    std::vector<std::string> names;
    try {
        for (int32_t i = 0; libs.names != nullptr && i < libs.count; ++i)
            if (libs.names[i] != nullptr)
                names.emplace_back(libs.names[i]);
    } catch (...) {
        freeLibraries(libs);
        throw;
    }
    freeLibraries(libs);

    static const std::string executablePath = "@executable_path";
    for (std::string& name : names) {
        // Only the first occurrence of "@executable_path" in a name is replaced.
        std::string::size_type at = name.find(executablePath);
        if (at != std::string::npos)
            name.replace(at, executablePath.size(), m_binaryDir);
        // A linear search over the names found so far. The name is added before the recursion, so
        // a cycle such as A→B→A stops when it reaches A again.
        if (std::find(m_foundDeps.begin(), m_foundDeps.end(), name) == m_foundDeps.end()) {
            WARD_TRACE(depGenFlowvalue, 1, L"DependentGenerator::generateDependanciesWorker - Found %s\n",
                       name.c_str());
            m_foundDeps.push_back(name);
            generateDependanciesWorker(name);
        }
    }
    WARD_TRACE(depGenFlowvalue, 1, L"DependentGenerator::generateDependanciesWorker - Exit %s\n", path.c_str());
}

bool DependentGenerator::isFileMachOExecutable(const std::string& path)
{
    bool executable;
    {
        ward::LockGuard<ward::Mutex> lock(m_instanceMutex);
        // Only a scanner result of exactly 1 counts as executable.
        executable = scannerLocked().isFileMachOExecutable(path.c_str()) == 1;
    }
    WARD_TRACE(depGenFlowvalue, 0, L"DependentGenerator::isFileMachOExecutable - %s %s\n", path.c_str(),
               executable ? "true" : "false");
    return executable;
}

} // namespace AppProtection
