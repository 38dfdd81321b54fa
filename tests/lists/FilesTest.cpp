// Whole-file writes and first-line reads as other programs and a second writer meet
// them: unique temporary names, permission bits and symbolic links kept, files that are
// not files refused, and the data folder's lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bus/Failure.h"
#include "lists/FileSizeLimit.h"
#include "lists/Files.h"
#include "ui/DataFolderFixture.h"

namespace kelvix {
namespace {

namespace fs = std::filesystem;

// Each test works in the fixture's own data folder, folder_, taken from the DataFolderTest base.
class Files : public testing::DataFolderTest {
 protected:
  static unsigned ModeOf(const std::string& path) {
    // If stat fails, info stays zeroed and the mode reads as 0, so any expected mode check then
    // fails.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file-type bits and keeps the permission, setuid, setgid and sticky bits: a regular
    // file's 0100640 becomes 0640.
    return info.st_mode & 07777;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // Sorted, so comparisons do not depend on directory order; tests use this to show that no
    // temporary name was left beside a file.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Restores the process's umask however the test ends.
struct Umask {
  // umask returns the mask it replaces, which the destructor puts back.
  explicit Umask(mode_t mask) : saved(::umask(mask)) {}
  ~Umask() { ::umask(saved); }
  mode_t saved;
};

TEST_F(Files, ARewriteKeepsThePermissionBitsWhateverTheUmask) {
  WriteFile("set1.txt", "old\r\n");
  fs::permissions(PathOf("set1.txt"), fs::perms(0640));
  // Under umask 077 a newly created file would get 0600, so finding 0640 afterwards shows the
  // rewrite carried over the old file's bits.
  Umask strict(077);
  WriteFileWhole(PathOf("set1.txt"), "new\r\n");
  EXPECT_EQ(ReadFile("set1.txt"), "new\r\n");
  EXPECT_EQ(ModeOf(PathOf("set1.txt")), 0640u);
}

TEST_F(Files, ANewFileTakesItsModeFromTheUmask) {
  // A fresh file gets 0666 with the mask's bits cleared: 0666 & ~022 = 0644, and 0666 & ~077 =
  // 0600.
  for (const auto& [mask, mode] : {std::pair{mode_t{022}, 0644u}, std::pair{mode_t{077}, 0600u}}) {
    // Removed on each pass, so the second pass creates the file anew instead of inheriting the
    // first pass's mode.
    fs::remove(PathOf("log1.txt"));
    Umask set(mask);
    WriteFileWhole(PathOf("log1.txt"), "x");
    EXPECT_EQ(ModeOf(PathOf("log1.txt")), mode) << std::oct << mask;
  }
}

TEST_F(Files, ASymbolicLinkIsWrittenThroughAndStaysALink) {
  const fs::path shared = folder_ / "shared";
  fs::create_directory(shared);
  std::ofstream(shared / "readings.txt") << "old";
  fs::create_symlink("shared/readings.txt", folder_ / "log1.txt");  // relative, as people make them
  WriteFileWhole(PathOf("log1.txt"), "new readings\r\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_ / "log1.txt")));
  std::ifstream in(shared / "readings.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "new readings\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"log1.txt", "shared"}));
  // The target's folder must hold only the target, since a temporary written there for the rename
  // must be gone afterwards.
  EXPECT_EQ(fs::directory_iterator(shared)->path().filename(), "readings.txt") << "no temporary file left beside the target";
}

TEST_F(Files, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  WriteFile("set2.txt", "old contents");
  {
    // A 4-byte limit makes the 31-byte write fail; the block ends first so the checks below read
    // back under normal limits.
    testing::FileSizeLimit limit(4);
    EXPECT_THROW(WriteFileWhole(PathOf("set2.txt"), "contents longer than four bytes"), Failure);
  }
  EXPECT_EQ(ReadFile("set2.txt"), "old contents");
  EXPECT_EQ(Names(), std::vector<std::string>{"set2.txt"});
}

// Two programs rewriting one file as fast as they can while a third reads it: every read
// finds a whole file. With one temporary name shared by both writers, one writer's rename
// publishes the other's file while it is still empty.
TEST_F(Files, TwoWritersNeverPublishAnEmptyFile) {
  const std::string path = PathOf("set1.txt");
  WriteFileWhole(path, "0,1000,5,100,0,0,0\r\n");
  pid_t writers[2];
  for (pid_t& writer : writers) {
    writer = ::fork();
    ASSERT_GE(writer, 0);
    // Children leave with _exit, so the forked copy of the test runner does not run its exit
    // handlers; status 1 reports any thrown Failure.
    if (writer == 0) {
      int status = 0;
      try {
        for (int i = 0; i < 3000; ++i) WriteFileWhole(path, "0,1000,5,100,0,0,0\r\n");
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
  }
  // The parent reads while both writers run; an empty first line means it opened a published file
  // before its contents were written.
  int emptyReads = 0, reads = 0;
  for (int i = 0; i < 20000; ++i) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    ++reads;
    if (line.empty()) ++emptyReads;
  }
  for (pid_t writer : writers) {
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed to replace the file";
  }
  EXPECT_EQ(emptyReads, 0) << "of " << reads << " reads";
  EXPECT_EQ(Names(), std::vector<std::string>{"set1.txt"});
}

TEST_F(Files, OnlyRegularFilesAreRead) {
  // A FIFO opened for reading would wait for a writer, so the test would hang unless ReadFirstLine
  // refuses it first.
  ASSERT_EQ(::mkfifo(PathOf("set1.txt").c_str(), 0600), 0);
  fs::create_directory(PathOf("set2.txt"));
  // /dev/zero is a character device with no end, and set2.txt is now a directory; each must raise
  // a Failure naming the path.
  for (const std::string& path : {PathOf("set1.txt"), PathOf("set2.txt"), std::string("/dev/zero")}) {
    try {
      ReadFirstLine(path);
      ADD_FAILURE() << path << " was read";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(path), std::string::npos) << failure.what();
    }
  }
}

TEST_F(Files, AFirstLineIsReadWithoutItsLineEnd) {
  // The CRLF is stripped, a last line without a line end comes back whole, and an empty file gives
  // an empty string rather than a Failure.
  WriteFile("set1.txt", "1,2,3\r\nsecond\r\n");
  EXPECT_EQ(ReadFirstLine(PathOf("set1.txt")), "1,2,3");
  WriteFile("set1.txt", "no line end");
  EXPECT_EQ(ReadFirstLine(PathOf("set1.txt")), "no line end");
  WriteFile("set1.txt", "");
  EXPECT_EQ(ReadFirstLine(PathOf("set1.txt")), "");
}

TEST_F(Files, OneLockPerDataFolderNamingItsHolder) {
  DataFolderLock first = LockDataFolder();
  ASSERT_TRUE(first.held) << first.problem;
  // Another program: a child process, which has its own open of the lock file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const DataFolderLock second = LockDataFolder();
    // The parent process still holds the first lock, so the refusal must name its id and the
    // folder.
    const bool refusedNamingUs = !second.held && second.holder == ::getppid() &&
                                 second.problem.find(std::to_string(::getppid())) != std::string::npos &&
                                 second.problem.find(DataFolder()) != std::string::npos;
    ::_exit(refusedNamingUs ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second program was not refused with our id";
  UnlockDataFolder(first);
  // Once released, the same process can take the lock again.
  DataFolderLock again = LockDataFolder();
  EXPECT_TRUE(again.held) << "a released folder can be taken";
  UnlockDataFolder(again);
}

}  // namespace
}  // namespace kelvix
