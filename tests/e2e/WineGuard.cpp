// The end-to-end tests replace C:\Torvex and start programs. They belong in
// the private Wine prefix of the build tree and must never touch a real
// Windows system, so the whole test program refuses to run anywhere else.
#include <gtest/gtest.h>

#include "Driver.h"

namespace {

class OnlyUnderWine : public ::testing::Environment {
public:
    void SetUp() override {
        // A fatal failure here keeps every test from running.
        if (!e2e::UnderWine())
            FAIL() << "e2e_tests runs only under Wine (bash scripts/test.sh): its tests delete and "
                      "rewrite C:\\Torvex and start programs, which must not happen on a real Windows "
                      "system. No test was run.";
    }
};

const ::testing::Environment* const kGuard = ::testing::AddGlobalTestEnvironment(new OnlyUnderWine);

}  // namespace
