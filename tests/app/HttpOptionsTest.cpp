// The web server's command line: --http and its options take their values, a password is
// refused on the command line, and the details need --http.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"

namespace kelvix {
namespace {

using ::testing::HasSubstr;

// Parses every --http option in one run, mixing "--opt value" and "--opt=value" forms, and checks
// that each lands in its own field. ASSERT stops the test with the parser's error text if parsing
// is refused, so the field checks never run on a half-filled Options.
TEST(HttpCommandLine, OptionsTakeTheirValues) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--http", "0.0.0.0:8080", "--http-user=viewer", "--http-password-file", "/etc/kelvix/web-pw",
                                "--http-cert", "/etc/kelvix/web.crt", "--http-key=/etc/kelvix/web.key"},
                               options, error))
      << error;
  EXPECT_EQ(options.httpListen, "0.0.0.0:8080");
  EXPECT_EQ(options.httpUser, "viewer");
  EXPECT_EQ(options.httpPasswordFile, "/etc/kelvix/web-pw");
  EXPECT_EQ(options.httpCert, "/etc/kelvix/web.crt");
  EXPECT_EQ(options.httpKey, "/etc/kelvix/web.key");
  // A fresh Options parsed from no arguments shows the default of httpListen.
  Options defaults;
  ASSERT_TRUE(ParseCommandLine({}, defaults, error));
  EXPECT_TRUE(defaults.httpListen.empty());  // off unless asked for
}

TEST(HttpCommandLine, RefusesAPasswordAndDetailsWithoutHttp) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  // Each case pairs refused arguments with a fragment its error must contain: a password in both
  // forms, user or cert/key without --http, and --http with no value or an empty one after "=".
  const std::vector<Case> cases{
      {{"--http", "8080", "--http-password", "secret"}, "not taken on the command line"},
      {{"--http", "8080", "--http-password=secret"}, "not taken on the command line"},
      {{"--http-user", "viewer"}, "need --http"},
      {{"--http-cert", "a.crt", "--http-key", "a.key"}, "need --http"},
      {{"--http"}, "needs a value"},
      {{"--http="}, "needs a value"},
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    // c.args.front() labels a failing case by its first argument.
    EXPECT_FALSE(ParseCommandLine(c.args, options, error)) << c.args.front();
    EXPECT_THAT(error, HasSubstr(c.reason)) << c.args.front();
    // Whatever the case, the error text must not echo the password "secret".
    EXPECT_THAT(error, ::testing::Not(HasSubstr("secret")));
  }
  // The help text shows both the listen syntax and the password file option.
  EXPECT_THAT(UsageText(), HasSubstr("--http [ADDR:]PORT"));
  EXPECT_THAT(UsageText(), HasSubstr("--http-password-file FILE"));
}

}  // namespace
}  // namespace kelvix
