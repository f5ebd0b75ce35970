// objcbench [N]: wardmacho -ov on x86-64 Objective-C objects of N and 4N
// classes (default 2,500), against -tv of the same objects. Each object is
// compiled by clang from N classes under one root class, each with two
// ivars, a property and two methods, so its metadata and relocation entries
// grow with N. -tv reads and lists the same object's code, so it is the
// floor -ov is measured against; the growth from N to 4N classes shows
// whether -ov grows with the object (about 4) or faster (a scan of every
// relocation entry for every pointer: about 16). Figures are the best of five
// runs: the child's CPU (user + system; a shared machine's load moves it
// less than the wall time) and its wall time. Checks that -ov listed every
// class; exit 1 when a check fails.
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
    long classes = 0;
    benchsupport::RunTimes objc; // -ov
    benchsupport::RunTimes code; // -tv
    bool listed = false;
};

size_result measure(const std::string& dir, long classes)
{
    size_result r;
    r.classes = classes;
    const std::string source = dir + "/c.m", object = dir + "/c.o", listing = dir + "/listing";
    {
        std::ofstream s(source);
        s << "__attribute__((objc_root_class)) @interface Root { int r; } - (int)r; @end\n"
             "@implementation Root - (int)r { return r; } @end\n";
        for (long i = 0; i < classes; ++i)
            s << "@interface C" << i << " : Root { int a; double b; } @property int p; - (int)m:(int)x; "
              << "+ (void)k; @end\n@implementation C" << i << " @synthesize p; - (int)m:(int)x { return x + a; } "
              << "+ (void)k { } @end\n";
    }
    if (wardtest::waitExit(wardtest::spawn({OBJCBENCH_CLANG, "-target", "x86_64-apple-macosx11", "-c", source, "-o",
                                            object})) != 0) {
        fprintf(stderr, "objcbench: clang failed\n");
        return r;
    }
    r.objc = benchsupport::bestOfFive({OBJCBENCH_WARDMACHO, "-ov", object});
    r.code = benchsupport::bestOfFive({OBJCBENCH_WARDMACHO, "-tv", object});
    // The answer: every class in the class list, followed to its data.
    if (wardtest::waitExit(wardtest::spawn({OBJCBENCH_WARDMACHO, "-ov", object}, listing)) == 0) {
        std::ifstream in(listing);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        long found = 0;
        for (size_t at = text.find(" _OBJC_CLASS_$_C"); at != std::string::npos;
             at = text.find(" _OBJC_CLASS_$_C", at + 1))
            found += text.compare(text.find('\n', at) + 1, 15, "           isa ") == 0;
        const std::string last = std::to_string(classes - 1);
        r.listed = found == classes && text.find("          data __OBJC_CLASS_RO_$_C" + last) != std::string::npos;
    }
    fs::remove(source);
    fs::remove(object);
    fs::remove(listing);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    long n = 2500;
    if (argc > 2 || (argc == 2 && ((n = std::strtol(argv[1], nullptr, 10)) < 1 || n > 100000))) {
        fprintf(stderr, "usage: objcbench [N] (1 to 100000, default 2500)\n");
        return 2;
    }
    char scratch[] = "/tmp/objcbench.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        perror("objcbench: mkdtemp");
        return 1;
    }
    const std::string dir = scratch;
    const size_result small = measure(dir, n);
    const size_result large = measure(dir, 4 * n);
    fs::remove_all(dir);

    printf("Compared: wardmacho -ov prints the Objective-C metadata of an object, following and naming each\n"
           "pointer through its relocation entry; -tv reads and lists the code of the same object: the floor\n"
           "it is measured against. From N to 4N classes a cost linear in the object grows about 4 times.\n");
    printf("load average %s\n", benchsupport::loadAverage().c_str());
    bool ok = true;
    for (const size_result* r : {&small, &large}) {
        printf("classes %ld: -ov %.3f s, -tv %.3f s, -ov/-tv %.2f (CPU, best of 5); wall -ov %.3f s, -tv %.3f s\n",
               r->classes, r->objc.cpu, r->code.cpu, r->objc.cpu / r->code.cpu, r->objc.wall, r->code.wall);
        if (r->objc.cpu < 0 || r->code.cpu < 0 || !r->listed) {
            fprintf(stderr, "objcbench: at %ld classes wardmacho failed or did not list every class\n", r->classes);
            ok = false;
        }
    }
    printf("growth of -ov from %ld to %ld classes: %.2f (goal <= 5); of -tv: %.2f (CPU)\n", small.classes,
           large.classes, large.objc.cpu / small.objc.cpu, large.code.cpu / small.code.cpu);
    return ok ? 0 : 1;
}
