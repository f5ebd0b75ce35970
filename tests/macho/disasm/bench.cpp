// bench [FILE] [--64]
// Disassembles the raw bytes of FILE three ways, best of three runs each:
// our loop in this process (address and instruction a line, as wardmacho
// prints them, stdout on /dev/null); wardmacho -tv as a process on a Mach-O
// object whose text section is FILE's bytes (made with llvm-mc .incbin);
// and objdump -D -b binary -m i386 -M suffix FILE as a process. It prints
// the times and the ratios, checks that wardmacho printed as many
// instructions as the loop walked, and exits 1 otherwise. Without FILE the
// 1 MiB i386 corpus is used, made in the build folder on first use.
#include "disasm/disasm.h"
#include "LoadAverage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/types.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Trace host variables that librulebook expects from its program.
FILE* logFilePtr = nullptr;
int traceInited = 0;

namespace {

using clock_type = std::chrono::steady_clock;

// Runs argv with stdout on /dev/null; its exit status (-1 when it could not run).
int run_quiet(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs argv with stdout into `path`; its exit status (-1 when it could not run).
int run_to(const std::vector<std::string>& args, const std::string& path)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0)
            _exit(126);
        dup2(out, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Best of three runs of argv, stdout on /dev/null; -1 when a run failed.
double best_of_three(const std::vector<std::string>& args)
{
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        if (run_quiet(args) != 0)
            return -1;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = s < best ? s : best;
    }
    return best;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string file;
    bool is64 = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--64") == 0)
            is64 = true;
        else if (file.empty())
            file = argv[i];
        else {
            fprintf(stderr, "usage: bench [FILE] [--64]\n");
            return 2;
        }
    }
    if (file.empty()) {
        file = DISASM_BENCH_CORPUS;
        if (!exists(file)) {
            fprintf(stderr, "making the benchmark corpus %s (once)\n", file.c_str());
            if (run_quiet({DISASM_PYTHON3, DISASM_FIXTURE_SCRIPT, "--bench", file}) != 0) {
                fprintf(stderr, "bench: could not make %s\n", file.c_str());
                return 1;
            }
        }
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        perror(file.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Ours: stdout on /dev/null for the loop, back afterwards.
    fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0)
        return 1;
    const macho::load_commands_view no_commands{nullptr, 0, 0, 0};
    double ours = 1e30;
    uint64_t instructions = 0;
    for (int run = 0; run < 3; ++run) {
        dup2(null, 1);
        const auto t0 = clock_type::now();
        uint64_t n = 0;
        for (uint64_t off = 0; off < bytes.size(); ++n) {
            if (is64)
                printf("%016llx\t", static_cast<unsigned long long>(off));
            else
                printf("%08x\t", static_cast<uint32_t>(off));
            const uint32_t len =
                macho::i386_disassemble(bytes.data() + off, bytes.size() - off, off, 0, macho::LITTLE_ENDIAN_BYTE_SEX,
                                        macho::reloc_lookup(), nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                        is64 ? 0x01000007 : 7, no_commands, 0, 0, 0);
            off += len == 0 ? 1 : len;
        }
        fflush(stdout);
        const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
        dup2(saved, 1);
        ours = s < ours ? s : ours;
        instructions = n;
    }

    const std::vector<std::string> objdump = {"objdump", "-D", "-b", "binary", "-m", is64 ? "i386:x86-64" : "i386",
                                              "-M", "suffix", file};
    const double theirs = best_of_three(objdump);
    if (theirs < 0) {
        fprintf(stderr, "bench: objdump failed\n");
        return 1;
    }

    // wardmacho as a process: the same bytes as the text section of a
    // Mach-O object, made in a scratch folder.
    char scratch[] = "/tmp/disasm-bench.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = scratch;
    const std::string source = dir + "/text.s", object = dir + "/text.o", listing = dir + "/listing";
    std::ofstream(source) << "\t.text\n\t.incbin \"" << file << "\"\n";
    const std::string triple = is64 ? "-triple=x86_64-apple-macosx10.15" : "-triple=i386-apple-macosx10.5";
    const int made = run_quiet({DISASM_LLVM_MC, triple, "-filetype=obj", source, "-o", object});
    const std::vector<std::string> wardmacho = {DISASM_WARDMACHO, "-tv", object};
    const double process = made == 0 ? best_of_three(wardmacho) : -1;
    // Its answer: one line of address and instruction per instruction the
    // loop walked.
    uint64_t lines = 0;
    if (process >= 0 && run_to(wardmacho, listing) == 0) {
        std::ifstream in(listing);
        for (std::string line; std::getline(in, line);)
            lines += line.find('\t') != std::string::npos;
    }
    unlink(source.c_str());
    unlink(object.c_str());
    unlink(listing.c_str());
    rmdir(dir.c_str());
    if (process < 0) {
        fprintf(stderr, "bench: the Mach-O object could not be made or wardmacho failed\n");
        return 1;
    }

    printf("load average: %s\n", benchsupport::loadAverage().c_str());
    printf("file: %s (%zu bytes, %llu instructions, %s)\n", file.c_str(), bytes.size(),
           static_cast<unsigned long long>(instructions), is64 ? "x86-64" : "i386");
    printf("Compared: objdump is a process that reads the file, disassembles it and writes its text; so is\n"
           "wardmacho -tv on an object holding the same bytes as its text section (objdump here reads no\n"
           "Mach-O), which is the fair comparison; the loop in this process shows the disassembler alone.\n");
    printf("ours, in process:     %.3f s (best of 3)\n", ours);
    printf("wardmacho -tv:        %.3f s (best of 3)\n", process);
    printf("objdump -D -b binary: %.3f s (best of 3)\n", theirs);
    printf("ratio wardmacho/objdump, process to process: %.2f (goal <= 1.0)\n", process / theirs);
    printf("ratio in-process loop/objdump: %.2f\n", ours / theirs);
    if (lines != instructions) {
        fprintf(stderr, "bench: wardmacho printed %llu instructions, the loop walked %llu\n",
                static_cast<unsigned long long>(lines), static_cast<unsigned long long>(instructions));
        return 1;
    }
    return 0;
}
