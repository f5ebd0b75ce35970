// relocbench [N]: wardmacho -tvV on x86-64 objects of N and 4N relocation
// entries (default 50,000), against -tv of the same objects. Each object is
// assembled by llvm-mc from N/2 pairs of a call of an external function
// and a load of an external variable, each with its own symbol. -tv prints
// the same instructions without looking up any entry, so it is the floor of
// -tvV; the growth from N to 4N entries shows whether the lookups grow with
// the entries (about 4) or faster (a scan of the table per operand: about
// 16). Times are the best of five runs' wall times. Checks that -tvV named
// every call and load by its symbol; exit 1 when a check fails.
#include "BestOfFive.h"
#include "LoadAverage.h"
#include "Spawn.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct size_result {
    long entries = 0;
    double symbolic = -1; // -tvV
    double plain = -1;    // -tv
    bool named = false;
};

size_result measure(const std::string& dir, long pairs)
{
    size_result r;
    const std::string source = dir + "/r.s", object = dir + "/r.o", listing = dir + "/listing";
    {
        std::ofstream s(source);
        s << "\t.text\n";
        for (long i = 0; i < pairs; ++i)
            s << "\tcallq\t_f" << i << "\n\tmovq\t_g" << i << "(%rip), %rax\n";
    }
    if (wardtest::waitExit(wardtest::spawn({RELOCBENCH_LLVM_MC, "-triple=x86_64-apple-macosx10.15", "-filetype=obj",
                                            source, "-o", object})) != 0) {
        fprintf(stderr, "relocbench: llvm-mc failed\n");
        return r;
    }
    r.entries = 2 * pairs;
    r.symbolic = benchsupport::bestOfFive({RELOCBENCH_WARDMACHO, "-tvV", object}).wall;
    r.plain = benchsupport::bestOfFive({RELOCBENCH_WARDMACHO, "-tv", object}).wall;
    // The answer: every call and every load named by its own symbol.
    if (wardtest::waitExit(wardtest::spawn({RELOCBENCH_WARDMACHO, "-tvV", object}, listing)) == 0) {
        std::ifstream in(listing);
        long calls = 0, loads = 0;
        for (std::string line; std::getline(in, line);) {
            calls += line.find("\tcall\t_f") != std::string::npos;
            loads += line.find("\tmovq\t_g") != std::string::npos;
        }
        r.named = calls == pairs && loads == pairs;
        // Spot checks that each names its own.
        std::ifstream again(listing);
        const std::string text((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
        const std::string last = std::to_string(pairs - 1);
        r.named = r.named && text.find("\tcall\t_f0\n") != std::string::npos
                  && text.find("\tcall\t_f" + last + "\n") != std::string::npos
                  && text.find("\tmovq\t_g" + last + "(%rip),%rax\n") != std::string::npos;
    }
    fs::remove(source);
    fs::remove(object);
    fs::remove(listing);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    long n = 50000;
    if (argc > 2 || (argc == 2 && ((n = std::strtol(argv[1], nullptr, 10)) < 2 || n > 10000000))) {
        fprintf(stderr, "usage: relocbench [N] (2 to 10000000, default 50000)\n");
        return 2;
    }
    char scratch[] = "/tmp/relocbench.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        perror("relocbench: mkdtemp");
        return 1;
    }
    const std::string dir = scratch;
    const size_result small = measure(dir, n / 2);
    const size_result large = measure(dir, 2 * n);
    fs::remove_all(dir);

    printf("Compared: wardmacho -tvV names each operand from its relocation entry; -tv lists the same\n"
           "instructions of the same object without looking any entry up: the floor of -tvV. From N to 4N\n"
           "entries a cost linear in them grows about 4 times.\n");
    printf("load average %s\n", benchsupport::loadAverage().c_str());
    bool ok = true;
    for (const size_result* r : {&small, &large}) {
        printf("entries %ld: -tvV %.3f s, -tv %.3f s, -tvV/-tv %.2f (best of 5)\n", r->entries, r->symbolic,
               r->plain, r->symbolic / r->plain);
        if (r->symbolic < 0 || r->plain < 0 || !r->named) {
            fprintf(stderr, "relocbench: at %ld entries wardmacho failed or did not name every operand\n",
                    r->entries);
            ok = false;
        }
    }
    printf("growth of -tvV from %ld to %ld entries: %.2f (goal <= 5); of -tv: %.2f\n", small.entries,
           large.entries, large.symbolic / small.symbolic, large.plain / small.plain);
    return ok ? 0 : 1;
}
