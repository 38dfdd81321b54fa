#pragma once
// A test fixture with fresh shared state, a scripted window host and a data folder of its
// own, removed afterwards, so that tests never touch the operator's files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "ui/FMain.h"

namespace kelvix::testing {

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvix-test-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    for (char& c : folderName_ = folder_.filename().string())
      if (c == '/') c = '_';
    folder_ = folder_.parent_path() / folderName_;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetDataFolder(folder_.string());
    InstallWindowHost(&host);
  }

  void TearDown() override {
    InstallWindowHost(nullptr);
    InstallAdapter(nullptr);
    std::filesystem::remove_all(folder_);
  }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  void WriteFile(const std::string& name, const std::string& contents) const {
    std::ofstream(PathOf(name), std::ios::binary) << contents;
  }

  // The whole file, or "<missing>" when there is none.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ScriptedHost host;
  std::filesystem::path folder_;
  std::string folderName_;
};

}  // namespace kelvix::testing
