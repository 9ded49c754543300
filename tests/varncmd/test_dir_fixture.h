// Fixtures of the end-to-end tests: a fresh directory for each test, and
// one VarnSim beside it whose port the test runs VarnCmd against.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varncmd_run.h"
#include "varnsim_launcher.h"

// A directory named after the running test, removed after it.
class InTestDir : public testing::Test {
  protected:
    void SetUp() override
    {
        dir_ = MakeTestDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir_.empty());
    }

    void TearDown() override
    {
        RemoveTree(dir_);
    }

    std::string dir_;
};

// One VarnSim with one port, started by the test and stopped after it.
class WithOneVarnSim : public InTestDir {
  protected:
    void TearDown() override
    {
        if (sim_.pid > 0)
            StopVarnSim(&sim_);
        InTestDir::TearDown();
    }

    void StartSim(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--lifetime", "120"});
        ASSERT_TRUE(StartVarnSim(args, 1, &sim_));
        port_ = sim_.ports[0];
    }

    VarnSimProcess sim_{-1, {}};
    std::string port_ = "(no port)";
};
