#include "lists/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bus/Failure.h"

namespace kelvix {
namespace {
std::string dataFolder;
}

std::string DefaultDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/kelvix";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/kelvix";
  return "kelvix-data";
}

void SetDataFolder(const std::string& folder) { dataFolder = folder; }

const std::string& DataFolder() {
  if (dataFolder.empty()) dataFolder = DefaultDataFolder();
  return dataFolder;
}

std::string DataFile(const std::string& name) { return (std::filesystem::path(DataFolder()) / name).string(); }

void EnsureDataFolder() {
  std::error_code ec;
  std::filesystem::create_directories(DataFolder(), ec);
  if (ec) throw Failure("cannot create the data folder " + DataFolder() + ": " + ec.message());
}

void WriteFileWhole(const std::string& path, const std::string& contents) {
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  const bool flushed = std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !flushed || !closed) {
    std::remove(temporary.c_str());
    throw Failure("cannot write " + path);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    throw Failure("cannot replace " + path + ": " + reason);
  }
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot open " + path);
  std::string line;
  if (!std::getline(in, line) && !in.eof()) throw Failure("cannot read " + path);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace kelvix
