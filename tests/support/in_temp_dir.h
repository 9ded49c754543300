// A test fixture that runs each test in a fresh current directory of its
// own, for the files the library writes there (log/).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "test_support.h"

class InTempDir : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(savedDir_, sizeof savedDir_), nullptr);
        dir_ = MakeTempDir(testing::TempDir() + "concurrency_");
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(chdir(savedDir_), 0);
        RemoveTree(dir_);
    }

    char savedDir_[4096] = {};
    std::string dir_;
};
