// The command line: what each option sets, what is refused, and the setting-up that
// follows (data folder created, adapter installed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/Options.h"
#include "app/Run.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "lists/Files.h"
#include "ui/FMain.h"

namespace kelvix {
namespace {

// Parses args into a fresh Options and records a non-fatal failure carrying the error text if
// parsing is refused. It returns the options either way, so callers check fields without handling
// errors themselves.
Options Parse(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(args, options, error)) << error;
  return options;
}

// With no arguments, adapter is kDefaultAdapter, dataDir is empty, and scan, help and version are
// all off.
TEST(CommandLine, DefaultsWithoutArguments) {
  const Options options = Parse({});
  EXPECT_EQ(options.adapter, kDefaultAdapter);
  EXPECT_TRUE(options.dataDir.empty());
  EXPECT_FALSE(options.scan || options.help || options.version);
}

TEST(CommandLine, OptionsTakeTheirValuesInBothForms) {
  Options options = Parse({"--data-dir", "/srv/kelvix", "--adapter=sim:net.json", "--scan"});
  EXPECT_EQ(options.dataDir, "/srv/kelvix");
  EXPECT_EQ(options.adapter, "sim:net.json");
  EXPECT_TRUE(options.scan);
  // Reassigning with the other form of each option means both --data-dir and --adapter are checked
  // as "--opt value" and as "--opt=value".
  options = Parse({"--data-dir=d", "--adapter", "none", "--help", "--version"});
  EXPECT_EQ(options.dataDir, "d");
  EXPECT_EQ(options.adapter, "none");
  EXPECT_TRUE(options.help && options.version);
}

TEST(CommandLine, ToolkitArgumentsPassThrough) {
  // Arguments that are not kelvix's own, here "-platform offscreen", are kept in toolkitArgs in
  // their order, while the --adapter after them is still taken.
  const Options options = Parse({"-platform", "offscreen", "--adapter", "none"});
  EXPECT_EQ(options.toolkitArgs, (std::vector<std::string>{"-platform", "offscreen"}));
}

TEST(CommandLine, RefusesWhatItCannotUse) {
  // The refused inputs are a missing value, an empty value after "=", an unknown option, and
  // "--data-directory", a longer name that is not taken as --data-dir.
  const std::vector<std::vector<std::string>> bad = {
      {"--data-dir"}, {"--data-dir="}, {"--adapter"}, {"--adapter="}, {"--verbose"}, {"--data-directory", "x"}};
  for (const auto& args : bad) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, options, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(CommandLine, HelpNamesEveryOption) {
  const std::string usage = UsageText();
  for (const char* option : {"--data-dir", "--adapter", "--scan", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // rfind("kelvix ", 0) == 0 holds only when the version text starts with "kelvix ".
  EXPECT_EQ(VersionText().rfind("kelvix ", 0), 0u);
}

TEST(PrepareRun, CreatesTheDataFolderAndInstallsTheAdapter) {
  // The data folder sits two levels below a new per-process directory, so PrepareRun must create
  // the intermediate folders; getpid keeps concurrent test runs apart.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("kelvix-prepare-" + std::to_string(::getpid())) / "nested" / "data";
  Options options;
  options.dataDir = folder.string();
  options.adapter = "none";
  std::string error;
  ASSERT_TRUE(PrepareRun(options, error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(DataFile("set1.txt"), (folder / "set1.txt").string());
  // Under adapter "none", a session start returns zero or less.
  EXPECT_LE(TMExtendedStartSession(0, 0, nullptr), 0);  // the null adapter opens nothing
  EXPECT_EQ(FMain.Command3.Caption, "Старт");             // shared state reset
  // Removes the per-process top folder, two parents up from "data".
  std::filesystem::remove_all(folder.parent_path().parent_path());
  // Uninstalls the adapter PrepareRun installed, so later tests start without it.
  InstallAdapter(nullptr);
}

TEST(PrepareRun, SimulatedNetworkAnswersTheSessionStart) {
  Options options;
  options.dataDir = (std::filesystem::temp_directory_path() / ("kelvix-sim-" + std::to_string(::getpid()))).string();
  // The default adapter is "sim" here, so the session below runs against the simulated network.
  ASSERT_EQ(options.adapter, "sim");
  std::string error;
  ASSERT_TRUE(PrepareRun(options, error)) << error;
  std::int16_t port = 0, type = 0;
  TMReadDefaultPort(port, type);
  const std::int32_t handle = TMExtendedStartSession(port, type, nullptr);
  // A positive handle and a TMSetup result of 1 show that the simulated network answered.
  EXPECT_GT(handle, 0);
  EXPECT_EQ(TMSetup(handle), 1);
  std::filesystem::remove_all(options.dataDir);
  InstallAdapter(nullptr);
}

TEST(PrepareRun, RefusesAnUnknownAdapter) {
  for (const char* name : {"usb", "sim:", "nonesuch", "sim:/nonexistent/network.json"}) {
    Options options;
    options.dataDir = (std::filesystem::temp_directory_path() / ("kelvix-adapter-" + std::to_string(::getpid()))).string();
    options.adapter = name;
    std::string error;
    EXPECT_FALSE(PrepareRun(options, error)) << name;
    // A network file's own problems name the file rather than the whole adapter value.
    const std::string named = std::string(name).rfind("sim:/", 0) == 0 ? std::string(name).substr(4) : name;
    EXPECT_NE(error.find(named), std::string::npos) << error;
    std::filesystem::remove_all(options.dataDir);
  }
  InstallAdapter(nullptr);
}

TEST(PrepareRun, ReportsAFolderThatCannotBeMade) {
  const auto blocker = std::filesystem::temp_directory_path() / ("kelvix-blocker-" + std::to_string(::getpid()));
  { std::ofstream(blocker.string()) << "a file, not a folder"; }
  Options options;
  options.dataDir = (blocker / "data").string();
  std::string error;
  EXPECT_FALSE(PrepareRun(options, error));
  EXPECT_NE(error.find("data folder"), std::string::npos) << error;
  // The blocker is a file, so remove is enough.
  std::filesystem::remove(blocker);
}

}  // namespace
}  // namespace kelvix
