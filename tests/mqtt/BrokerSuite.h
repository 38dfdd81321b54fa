#pragma once
// A test suite with a broker of its own (Broker.h), made once in a temporary folder named
// after the suite, started before each test and stopped after it; every test is skipped
// where Debian's mosquitto is not installed. And the options of a publisher that logs in
// to it and reconnects quickly, and the notices a publisher posts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Broker.h"
#include "mqtt/Publisher.h"

namespace kelvix::testing {

// Notices the publisher posts, kept for the test.
class Notices {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& text) {
      const std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    };
  }
  std::vector<std::string> All() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  bool WaitFor(const std::string& part, double seconds = 5.0) const {
    return WaitUntil([&] {
      const auto all = All();
      return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }, seconds);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Suite names its folder: Suite::kName.
template <typename Suite>
class BrokerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (FindMosquitto().empty()) return;
    dir_ = std::filesystem::temp_directory_path() /
           ("kelvix-" + std::string(Suite::kName) + "-" + std::to_string(::getpid()));
    broker_ = std::make_unique<Broker>(dir_);
  }
  static void TearDownTestSuite() {
    broker_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    if (FindMosquitto().empty()) GTEST_SKIP() << "the mosquitto broker is not installed (Debian package mosquitto)";
    ASSERT_TRUE(broker_->Ready()) << "mosquitto_passwd or openssl failed";
    ASSERT_TRUE(broker_->Start()) << "mosquitto did not start; see " << broker_->Path("broker.log");
  }
  void TearDown() override {
    if (broker_) broker_->Stop();
  }

  std::string PasswordFile(const std::string& password) {
    const std::string path = broker_->Path("password-" + std::to_string(++files_));
    std::ofstream(path) << password << "\n";
    return path;
  }

  // A publisher of the node that logs in to the suite's broker and reconnects quickly.
  mqtt::MqttOptions Options(const std::string& node = "north") {
    mqtt::MqttOptions options;
    options.url = broker_->Url();
    options.user = Broker::kUser;
    options.passwordFile = PasswordFile(Broker::kPassword);
    options.node = node;
    options.reconnectMin = 0.05;
    options.reconnectMax = 0.4;
    return options;
  }

  static inline std::filesystem::path dir_;
  static inline std::unique_ptr<Broker> broker_;

 private:
  int files_ = 0;
};

}  // namespace kelvix::testing
