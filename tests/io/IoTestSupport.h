#pragma once

// Helpers of the io suites: the committed calibration files, a fresh
// directory per test, whole files as text.

#include "tests/support/UniqueName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace iotest {

inline std::string Data(const std::string& name)
{
    return std::string(VELMORA_IO_DATA) + "/" + name;
}

inline std::string TempDir()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = ::testing::TempDir() + "io_" + info->test_suite_name() + "_" + info->name() + "_" +
                            testsupport::ProcessTag() + "/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace iotest
