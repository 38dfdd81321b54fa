// What an open page costs the server while nothing changes, as far as a test can tell
// without timing: each answer closes its connection (the library's kept-alive connections
// wake a server thread every 10 ms while they wait), JSON goes out uncompressed to a
// browser that would take brotli, and the readings are rendered once for each snapshot.
// The costs themselves are measured by bench/web_serve (BM_IdlePage).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Http.h"
#include "feed/ReadingsFeed.h"
#include "form/FMainModel.h"
#include "ui/FMain.h"
#include "web/Render.h"
#include "web/Snapshot.h"
#include "web/WebServer.h"

namespace kelvix {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Sends one request and reads until the server closes the connection (or 5 s pass).
// `closed` says whether it did.
std::string Exchange(int port, const std::string& request, bool& closed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  closed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = n == 0;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFMain();
    FMain.ListView1.Items.clear();
    for (int i = 0; i < 3; ++i) {
      std::vector<std::string> item(11);
      item[0] = "Room " + std::to_string(i);
      item[2] = "28000000000" + std::to_string(i) + "0A0000";
      item[5] = "21.0625";
      FMain.ListView1.Items.push_back(item);
    }
    FMain.ListView1.Changed();
    web::WebOptions options;
    options.listen = "127.0.0.1:0";
    std::string error;
    ASSERT_TRUE(server_.Start(options, "", nullptr, error)) << error;
  }
  void TearDown() override {
    server_.Stop();
    RemoveAllReadingsListeners();
  }
  web::WebServer server_;
};

TEST_F(Connections, EachAnswerClosesItsConnectionAndJsonIsNotCompressed) {
  // As a browser asks: keep-alive, and every compression it knows.
  const std::string request =
      "GET /api/readings HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
      "Accept-Encoding: gzip, deflate, br\r\n\r\n";
  for (int i = 0; i < 2; ++i) {
    bool closed = false;
    const std::string answer = Exchange(server_.Port(), request, closed);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    const std::string head = Lower(answer.substr(0, answer.find("\r\n\r\n")));
    EXPECT_NE(head.find("\r\nconnection: close"), std::string::npos) << head;
    EXPECT_TRUE(closed) << "the server closed the connection after its answer";
    EXPECT_EQ(head.find("content-encoding"), std::string::npos) << head;
    EXPECT_NE(head.find("content-type: application/json; charset=utf-8"), std::string::npos) << head;
    EXPECT_NE(answer.find("\"Room 2\""), std::string::npos);
  }
}

TEST(ReadingsCache, RendersEachSnapshotOnce) {
  web::ReadingsJsonCache cache;
  auto first = std::make_shared<web::Snapshot>();
  first->sequence = 1;
  first->status = "one";
  const std::string one = cache.Of(first);
  EXPECT_EQ(one, web::ReadingsJson(*first));
  // The same snapshot (the store hands it out until the polling makes another) is not
  // rendered again: a change to it made behind the store's back would not show.
  first->status = "changed behind its back";
  EXPECT_EQ(cache.Of(first), one);
  auto second = std::make_shared<web::Snapshot>(*first);
  second->sequence = 2;
  EXPECT_EQ(cache.Of(second), web::ReadingsJson(*second));
}

}  // namespace
}  // namespace kelvix
