// Every test program is a trace host (TraceHost.cpp), and starts in the
// UTF-8 C locale as the system's programs do.
#include <clocale>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // A filter that selects nothing is a mistyped name, not a pass.
    const std::string filter = ::testing::GTEST_FLAG(filter);
    if (rc == 0 && filter != "*" && !::testing::GTEST_FLAG(list_tests) &&
        ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter '%s'\n", filter.c_str());
        return 1;
    }
    // CTest marks the program skipped on this line (SKIP_REGULAR_EXPRESSION
    // in ward_add_test): a skipped case is not a pass. Only without a
    // failure, so a failure is never shown as a skip.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (rc == 0 && unit.skipped_test_count() > 0)
        std::printf("ward-test: %d of %d cases skipped\n", unit.skipped_test_count(), unit.test_to_run_count());
    return rc;
}
