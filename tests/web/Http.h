#pragma once
// HTTP for the web tests: requests written byte for byte on a loopback socket (for the
// malformed and hostile ones), the logs read as rows, and the demo network's lists file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvix::testing {

// Sends `request` as it is and reads the answer until the server closes or `seconds`
// pass. Returns the status code of the answer's first line, 0 when there was none (the
// connection closed without an answer), -1 when the connection failed.
inline int RawStatus(int port, const std::string& request, double seconds = 8.0, std::string* answer = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early on a request it refuses
    sent += static_cast<std::size_t>(n);
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.find("\r\n\r\n") != std::string::npos && text.find("Content-Length: ") != std::string::npos) {
      const auto at = text.find("Content-Length: ") + 16;
      const std::size_t length = std::stoul(text.substr(at));
      if (text.size() >= text.find("\r\n\r\n") + 4 + length) break;
    }
  }
  ::close(fd);
  if (answer) *answer = text;
  if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) return 0;
  return std::stoi(text.substr(9, 3));
}

// The rows of a result log, cut at the commas: log1.txt has a stamp line first (left out)
// and six values a row; log2.txt has no stamp line and six values, the conversion and
// timer cells and the moment a row.
inline std::vector<std::vector<std::string>> LogRows(const std::string& text, bool stampLine = true) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  if (stampLine) std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::string cell;
    for (char c : line) {
      if (c == ',') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The demo network's outline with its four DS18B20 in the regular list and the DS18S20 and
// the DS2438 in the special list, as `kelvix --scan` describes that network.
inline const char* kDemoListsFile =
    "12,,,,,,ROOT,12,,,,,28012E1C0A000033,,,,,1F025A130000004F,3,,,,,Main 1F025A130000004F,1,,,,,28042E1C0A0000D8,,,,"
    "Aux 1F025A130000004F,0,,,1F015A1300000016,6,,,,,Main 1F015A1300000016,2,,,,,10014C9B010800AC,,,,,28022E1C0A00006A,"
    ",,,Aux 1F015A1300000016,2,,,,,28032E1C0A00005D,,,,,2601A8F301000009,,4,Temp 0,2,28012E1C0A000033,0,ROOT\\Temp 0,"
    "Temp 1,5,28042E1C0A0000D8,1,ROOT\\Coup 0\\Main\\Temp 1,Temp 2,10,28022E1C0A00006A,2,ROOT\\Coup 1\\Main\\Temp 2,"
    "Temp 3,12,28032E1C0A00005D,3,ROOT\\Coup 1\\Aux\\Temp 3,2,Temp S 0,9,10014C9B010800AC,0,ROOT\\Coup 1\\Main\\Temp S 0,"
    "Ain 1,13,2601A8F301000009,1,ROOT\\Coup 1\\Aux\\Ain 1,\r\n";

}  // namespace kelvix::testing
