#include "lists/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "bus/Failure.h"

namespace kelvix {
namespace {
std::string dataFolder;
std::string dataFolderProblem;

// Longest first line the program reads: far more than the largest lists file a full
// outline and two full lists with long names make, far less than a runaway read.
constexpr std::size_t kMostLineBytes = 16u << 20;
// Symbolic links followed before a path is taken as a loop.
constexpr int kMostLinkHops = 40;

// The file a write of `path` must replace: the path itself, or the end of its chain of
// symbolic links, so that a link the operator made to a shared place stays a link and
// its target gets the new contents.
std::filesystem::path WriteTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target = path;
  for (int hop = 0; hop < kMostLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) throw Failure("cannot write " + path + ": " + ec.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  throw Failure("cannot write " + path + ": too many symbolic links");
}

// Creates a temporary file beside `target` under a name no other writer uses (this
// process's id and a random number, created exclusively). Returns the open descriptor.
int CreateTemporary(const std::filesystem::path& target, std::string& name) {
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%016llx.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(random()));
    // A hidden name: the dot, the file's own name, the suffix (built up in place, which
    // also keeps GCC 12's -O3 -Wrestrict false positive on "." + string away).
    std::string leaf(1, '.');
    leaf += target.filename().string();
    leaf += suffix;
    name = (target.parent_path() / leaf).string();
    // 0666 as any new file gets it: the operator's umask decides.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, const std::string& contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string DefaultDataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/kelvix";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/kelvix";
  return "kelvix-data";
}

void SetDataFolder(const std::string& folder) {
  dataFolder = folder;
  dataFolderProblem.clear();
}

const std::string& DataFolder() {
  if (dataFolder.empty()) dataFolder = DefaultDataFolder();
  return dataFolder;
}

std::string DataFile(const std::string& name) { return (std::filesystem::path(DataFolder()) / name).string(); }

void EnsureDataFolder() {
  std::error_code ec;
  std::filesystem::create_directories(DataFolder(), ec);
  if (ec) {
    dataFolderProblem = "cannot create the data folder " + DataFolder() + ": " + ec.message();
    throw Failure(dataFolderProblem);
  }
  dataFolderProblem.clear();
}

const std::string& DataFolderProblem() { return dataFolderProblem; }

void WriteFileWhole(const std::string& path, const std::string& contents) {
  const std::filesystem::path target = WriteTarget(path);
  std::string temporary;
  const int fd = CreateTemporary(target, temporary);
  if (fd < 0) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  // A rewrite keeps what the file was: its permission bits, and its group where we may.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not a member of the file's group: the bits still go over.
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      // A file system without modes: the new file keeps the default ones.
    }
  }
  const bool written = WriteAll(fd, contents);
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    throw Failure("cannot write " + path + ": " + std::strerror(written ? errno : writeError));
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    throw Failure("cannot replace " + path + ": " + reason);
  }
}

std::string ReadFirstLine(const std::string& path) {
  // Non-blocking, so that a FIFO put in a file's place cannot hold the program at open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + path);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Failure("cannot read " + path + ": not a regular file");
  }
  std::string line;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw Failure("cannot read " + path);
    }
    if (n == 0) break;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    line.append(buffer, end ? static_cast<std::size_t>(end - buffer) : static_cast<std::size_t>(n));
    if (end) break;
    if (line.size() > kMostLineBytes) {
      ::close(fd);
      throw Failure("cannot read " + path + ": its first line is longer than " + std::to_string(kMostLineBytes >> 20) +
                    " MiB");
    }
  }
  ::close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

DataFolderLock LockDataFolder() {
  DataFolderLock lock;
  lock.file = DataFile(kLockFile);
  const int fd = ::open(lock.file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    lock.problem = std::string("cannot open the lock file ") + lock.file + ": " + std::strerror(errno);
    return lock;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      char text[32] = {};
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      lock.inUse = true;
      lock.holder = n > 0 ? std::atol(text) : 0;
      lock.problem = "the data folder " + DataFolder() + " is in use by another Kelvix" +
                     (lock.holder > 0 ? " (process " + std::to_string(lock.holder) + ")" : std::string()) +
                     "; only one may poll a data folder";
    } else {
      lock.problem = std::string("cannot lock ") + lock.file + ": " + std::strerror(error);
    }
    ::close(fd);
    return lock;
  }
  // Ours: the file names this process for whoever is refused next.
  const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds without the note; a refused program then names no process.
  }
  lock.descriptor = fd;
  lock.held = true;
  return lock;
}

void UnlockDataFolder(DataFolderLock& lock) {
  if (lock.descriptor >= 0) ::close(lock.descriptor);
  lock.descriptor = -1;
  lock.held = false;
}

}  // namespace kelvix
