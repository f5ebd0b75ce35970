// A scratch folder of application bundles for the generator's benchmarks:
// each an executable and the library it loads through @executable_path
// (copies of two clang/lld files, each copy with its own tag appended:
// distinct fingerprints, still Mach-O), and a plain folder every tenth.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace genbench {

namespace fs = std::filesystem;

inline bool sh(const std::string& command)
{
    if (std::system(command.c_str()) == 0)
        return true;
    std::fprintf(stderr, "bench: failed: %s\n", command.c_str());
    return false;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The executable and its library, made once with clang and ld64.lld.
inline bool makeOriginals(const std::string& work, std::string& exe, std::string& lib)
{
    const std::string ld = "ld64.lld-14 -arch x86_64 -platform_version macos 10.15 10.15";
    const std::string c = "clang -target x86_64-apple-macos10.15 -c ";
    writeFile(work + "/f.c", "int f(void) { return 0; }\n");
    writeFile(work + "/main.c", "int f(void);\nint main(void) { return f(); }\n");
    lib = work + "/libF.dylib";
    exe = work + "/App";
    return sh(c + work + "/f.c -o " + work + "/f.o") && sh(c + work + "/main.c -o " + work + "/main.o") &&
           sh(ld + " -dylib -install_name @executable_path/../Frameworks/libF.dylib " + work + "/f.o -o " + lib) &&
           sh(ld + " -e _main " + work + "/main.o " + lib + " -undefined dynamic_lookup -o " + exe);
}

/// The bundles made below `apps`: their files and bytes.
struct BundleTree {
    std::vector<std::string> files;
    uint64_t bytes = 0;
};

/// `bundles` bundles below `apps` from the originals in `work`; false when
/// the originals could not be made.
inline bool makeBundles(const std::string& work, const std::string& apps, long bundles, BundleTree& tree)
{
    std::string exe, lib;
    if (!makeOriginals(work, exe, lib))
        return false;
    const std::string exeBytes = readFile(exe), libBytes = readFile(lib);
    for (long i = 0; i < bundles; ++i) {
        const std::string bundle = apps + "/App" + std::to_string(i) + ".app/Contents";
        fs::create_directories(bundle + "/MacOS");
        fs::create_directories(bundle + "/Frameworks");
        const std::string tag = "tag " + std::to_string(i);
        tree.files.push_back(bundle + "/MacOS/App");
        writeFile(tree.files.back(), exeBytes + tag);
        tree.files.push_back(bundle + "/Frameworks/libF.dylib");
        writeFile(tree.files.back(), libBytes + tag);
        tree.bytes += exeBytes.size() + libBytes.size() + 2 * tag.size();
        if (i % 10 == 0)
            fs::create_directories(apps + "/Folder" + std::to_string(i) + "/Contents");
    }
    return true;
}

/// md5sum over `files` in one child, the names through xargs -0.
inline bool md5sumAll(const std::vector<std::string>& files, const std::string& work)
{
    const std::string list = work + "/names";
    std::string names;
    for (const std::string& f : files)
        names += f + '\0';
    writeFile(list, names);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, list.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"xargs", "-0", "md5sum", nullptr};
    pid_t child = -1;
    const int rc = posix_spawnp(&child, "xargs", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return rc == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A scratch folder under /tmp, removed with its content at the end.
struct ScratchDir {
    std::string path;
    explicit ScratchDir(const char* prefix)
    {
        std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr)
            path = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

} // namespace genbench
