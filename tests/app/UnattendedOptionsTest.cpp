// The command line of an unattended run: --headless and the broker options, what they set,
// what is refused (a password on the command line above all), and --help naming each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"

namespace kelvix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Covers both option forms across the broker options, with --headless as a flag that takes no
// value.
TEST(UnattendedCommandLine, HeadlessAndBrokerOptionsTakeTheirValues) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--headless", "--mqtt", "mqtts://broker.lan", "--mqtt-ca=/etc/ca.pem", "--mqtt-user",
                                "monitor", "--mqtt-password-file", "/etc/kelvix/pw", "--mqtt-prefix=site2"},
                               options, error))
      << error;
  EXPECT_TRUE(options.headless);
  EXPECT_EQ(options.mqttUrl, "mqtts://broker.lan");
  EXPECT_EQ(options.mqttCa, "/etc/ca.pem");
  EXPECT_EQ(options.mqttUser, "monitor");
  EXPECT_EQ(options.mqttPasswordFile, "/etc/kelvix/pw");
  EXPECT_EQ(options.mqttPrefix, "site2");
  // Accepted node names include mixed case, "-" and "_", a lone digit, and exactly 64 characters,
  // the upper bound since 65 is refused below. Each parse carries --mqtt because --node without it
  // is refused.
  for (const std::string& node : std::vector<std::string>{"cellar", "Pi-4_b", "0", std::string(64, 'n')}) {
    Options named;
    ASSERT_TRUE(ParseCommandLine({"--mqtt", "mqtt://b", "--node", node}, named, error)) << error;
    EXPECT_EQ(named.node, node);
  }

  // Defaults: headless off, no broker URL, prefix "kelvix" and an empty node.
  Options defaults;
  ASSERT_TRUE(ParseCommandLine({}, defaults, error));
  EXPECT_FALSE(defaults.headless);
  EXPECT_TRUE(defaults.mqttUrl.empty());
  EXPECT_EQ(defaults.mqttPrefix, "kelvix");
  EXPECT_TRUE(defaults.node.empty()) << "the host name, chosen where the publisher starts";
}

TEST(UnattendedCommandLine, RefusesAPasswordAndBrokerDetailsWithoutABroker) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Cases cover the password in both forms; user, CA and node without --mqtt; empty values; node
  // characters outside the allowed set ("/", "+", "#", a space, ".", non-ASCII letters); and a
  // 65-character node.
  const std::vector<Case> cases{
      {{"--mqtt", "mqtt://b", "--mqtt-password", "s3cr3t-pw"}, "--mqtt-password-file"},
      {{"--mqtt", "mqtt://b", "--mqtt-password=s3cr3t-pw"}, "--mqtt-password-file"},
      {{"--mqtt-user", "me"}, "need --mqtt URL"},
      {{"--mqtt-ca", "ca.pem"}, "need --mqtt URL"},
      {{"--mqtt"}, "--mqtt needs a value"},
      {{"--mqtt", "mqtt://b", "--mqtt-prefix="}, "--mqtt-prefix needs a value"},
      {{"--node", "cellar"}, "need --mqtt URL"},
      {{"--mqtt", "mqtt://b", "--node="}, "--node needs a value"},
      // A node name is one topic level and a Home Assistant id: no / + # or blanks.
      {{"--mqtt", "mqtt://b", "--node", "site/cellar"}, "letters, digits, - or _"},
      {{"--mqtt", "mqtt://b", "--node", "cellar+"}, "letters, digits, - or _"},
      {{"--mqtt", "mqtt://b", "--node", "#"}, "letters, digits, - or _"},
      {{"--mqtt", "mqtt://b", "--node", "boiler room"}, "letters, digits, - or _"},
      {{"--mqtt", "mqtt://b", "--node", "pi.lan"}, "letters, digits, - or _"},
      {{"--mqtt", "mqtt://b", "--node", "котельная"}, "letters, digits, - or _"},
      {{"--mqtt", "mqtt://b", "--node", std::string(65, 'n')}, "1 to 64"},
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, options, error)) << c.args[0];
    EXPECT_THAT(error, HasSubstr(c.expected));
    // The password "s3cr3t-pw" must appear in no error text, not only in the password cases.
    EXPECT_THAT(error, Not(HasSubstr("s3cr3t-pw")));
  }
}

TEST(UnattendedCommandLine, HelpNamesEveryOption) {
  const std::string usage = UsageText();
  // "--mqtt URL" and "--node NAME" include their placeholders, because a bare "--mqtt" would also
  // match "--mqtt-ca" and the other broker entries.
  for (const char* option :
       {"--headless", "--mqtt URL", "--mqtt-ca", "--mqtt-user", "--mqtt-password-file", "--mqtt-prefix", "--node NAME"})
    EXPECT_THAT(usage, HasSubstr(option));
}

}  // namespace
}  // namespace kelvix
