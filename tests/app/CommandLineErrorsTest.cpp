// The command line through its parser: every refusal names the option at fault, --help
// shows the options grouped by concern, and no argument list, however mangled, crashes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/Options.h"

namespace kelvix {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A refusal must name the option it refuses, so each case pairs an argument list with the option
// name expected in the error.
TEST(CommandLineErrors, EachRefusalNamesItsOption) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
  };
  // Cases cover a missing value, an empty value, a non-number, a value above 36500 or below zero,
  // "=" forms on flags, and a value the option does not accept.
  const std::vector<Case> cases{
      {{"--data-dir"}, "--data-dir"},
      {{"--data-dir", ""}, "--data-dir"},
      {{"--adapter="}, "--adapter"},
      {{"--history-days", "ten"}, "--history-days"},
      {{"--history-days=36501"}, "--history-days"},
      {{"--history-5min-days", "half"}, "--history-5min-days"},
      {{"--history-5min-days=36501"}, "--history-5min-days"},
      {{"--history-hourly-days=-1"}, "--history-hourly-days"},
      {{"--history-hourly-days"}, "--history-hourly-days"},
      // Hourly summaries that would end before the 5-minute ones do.
      {{"--history-5min-days", "400", "--history-hourly-days", "100"}, "--history-hourly-days"},
      {{"--history-5min-days", "0", "--history-hourly-days", "100"}, "--history-hourly-days"},
      {{"--mqtt", "mqtt://b", "--mqtt-discovery="}, "--mqtt-discovery"},
      {{"--mqtt-discovery", "off"}, "--mqtt-discovery"},
      {{"--write-lists"}, "--write-lists"},
      {{"--scan", "--name", "28FF4A1D93160338=Boiler"}, "--name"},
      {{"--name"}, "--name"},
      {{"--scan=yes"}, "--scan"},
      {{"--headless=1"}, "--headless"},
      {{"--bogus-option", "x"}, "--bogus-option"},
      {{"--from", "2026-12-13"}, "--from"},
  };
  // The first argument labels a failing case, because the expected option can come later in the
  // list.
  for (const Case& c : cases) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, options, error)) << c.args[0];
    EXPECT_THAT(error, HasSubstr(c.option)) << c.args[0];
  }
}

// The values must come back as given, including a name with non-ASCII letters and one with a
// space.
TEST(CommandLineErrors, NewOptionsTakeTheirValues) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--scan", "--write-lists", "--name", "28FF4A1D93160338=Котёл", "--name=2611223344556677=Battery A",
                                "--mqtt", "mqtt://b", "--mqtt-discovery", "off"},
                               options, error))
      << error;
  EXPECT_TRUE(options.scan && options.writeLists);
  EXPECT_EQ(options.rowNames, (std::vector<std::string>{"28FF4A1D93160338=Котёл", "2611223344556677=Battery A"}));
  EXPECT_EQ(options.mqttDiscovery, "off");
  // An empty argument list is accepted and leaves discovery at its default prefix.
  Options defaults;
  ASSERT_TRUE(ParseCommandLine({}, defaults, error));
  EXPECT_EQ(defaults.mqttDiscovery, "homeassistant");
  Options tiers;
  // A 5-minute tier of 0 days is accepted even though hourly days are not given here.
  ASSERT_TRUE(ParseCommandLine({"--history-days", "30", "--history-5min-days=0"}, tiers, error)) << error;
  EXPECT_EQ(tiers.historyDays, 30);
  EXPECT_EQ(tiers.historyFiveMinuteDays, 0);
  // The same Options is parsed again; equal 5-minute and hourly spans (30 and 30) are accepted,
  // while 400 against 100, or 0 against 100, is refused above.
  ASSERT_TRUE(ParseCommandLine({"--history-5min-days", "30", "--history-hourly-days", "30"}, tiers, error)) << error;
  EXPECT_EQ(tiers.historyHourlyDays, 30);
}

TEST(CommandLineErrors, HelpGroupsTheOptionsByConcern) {
  const std::string usage = UsageText();
  // Each group's heading comes before its options, and the groups follow one another.
  const std::vector<std::pair<std::string, std::vector<std::string>>> groups{
      {"General:", {"--help", "--version"}},
      {"Data folder and network:", {"--data-dir DIR", "--adapter NAME", "--scan"}},
      {"Lists without the window:", {"--write-lists", "--name ROM=TEXT"}},
      {"Running unattended and publishing:", {"--headless", "--mqtt URL", "--mqtt-discovery PREFIX|off"}},
      {"History:", {"--history-days N", "--export-history", "--from TIME"}},
  };
  // Because each heading must come after the previous one and previous starts at 0, the first
  // heading cannot be at position 0.
  std::size_t previous = 0;
  for (const auto& [heading, members] : groups) {
    const std::size_t at = usage.find(heading);
    ASSERT_NE(at, std::string::npos) << heading << "\n" << usage;
    EXPECT_GT(at, previous) << heading;
    // The next ":\n" ends the group; an option found beyond it belongs to a later group and fails.
    // If no heading follows, next is npos and any later position passes.
    const std::size_t next = usage.find(":\n", at + heading.size());
    for (const std::string& option : members) {
      const std::size_t where = usage.find(option, at);
      EXPECT_TRUE(where != std::string::npos && where < next) << option << " under " << heading;
    }
    previous = at;
  }
  // The trailing space keeps "--mqtt-password-file" from matching.
  EXPECT_EQ(usage.find("--mqtt-password "), std::string::npos) << "the refused option is not offered";
}

// Random argument lists made of real option names, values that look like options, empty
// texts, "=" forms and stray bytes: the parser answers each with a result, and a refusal
// always says what it refuses.
TEST(CommandLineErrors, MangledArgumentListsNeverCrashTheParser) {
  // The pieces mix real options, option-like values, empty and "=" texts, a huge number and two
  // bytes that are not valid UTF-8.
  const std::vector<std::string> pieces{
      "--data-dir", "--adapter", "--scan", "--headless", "--mqtt", "--mqtt-ca", "--mqtt-user", "--mqtt-password-file",
      "--mqtt-prefix", "--mqtt-discovery", "--node", "--mqtt-password", "--history-days", "--history-5min-days",
      "--history-hourly-days", "--export-history", "--from", "--to",
      "--rom", "--write-lists", "--name", "--help", "-h", "--version", "-platform", "--", "-", "", "=", "--=", "---x",
      "--data-dir=", "--name==", "x=y", "28FF4A1D93160338=a", "offscreen", "sim", "-1", "99999999999999999999",
      "\xff\xfe", "--adapter=--scan", "--name=--help", "-hv", "--HELP"};
  // A fixed seed gives the same 3000 lists on every run, so a failure can be repeated.
  std::mt19937 random(20261213);
  for (int round = 0; round < 3000; ++round) {
    // Each list has between 0 and 6 arguments.
    std::vector<std::string> args(random() % 7);
    for (std::string& arg : args) arg = pieces[random() % pieces.size()];
    Options options;
    std::string error;
    if (!ParseCommandLine(args, options, error)) {
      // Every refusal starts either with the option it names or with "unknown option"; the
      // argument list is printed when one does not.
      EXPECT_THAT(error, ::testing::AnyOf(StartsWith("-"), StartsWith("unknown option"))) << ::testing::PrintToString(args);
    }
  }
}

}  // namespace
}  // namespace kelvix
