#pragma once
// A small simulated network (kNetworkFile below) polled in virtual
// time, with a data folder of its own and the local time zone set to UTC, so that a
// moment's UTC seconds follow from its day number alone. The history file is read back
// through SQLite directly, not through the program's own queries.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "PollingTicks.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "feed/ReadingsFeed.h"
#include "form/convert.h"
#include "history/History.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "ui/FMain.h"

namespace kelvix::testing {

inline void SetTimeZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// UTC seconds of a day number when local time is UTC: day 25569 is 1 January 1970.
inline std::int64_t UtcSecondsOfDay(double day) { return std::llround((day - 25569.0) * 86400.0); }

// Runs SQL on the file through a connection of the test's own.
inline void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// One row of the reading view as text: "time|list|rom|name|field|value|mark", NULL as "-".
using Rows = std::vector<std::string>;

inline Rows ReadRows(const std::string& path, const std::string& where = "") {
  Rows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << path;
    return rows;
  }
  // The file's `reading` view: every reading in the order of its time and series (the
  // order in which a cycle's readings first came).
  const std::string sql = "SELECT time, list, rom, name, field, value, mark FROM reading r " + where +
                          " ORDER BY time, (SELECT id FROM series s WHERE s.rom = r.rom AND s.list = r.list"
                          " AND s.name = r.name AND s.field = r.field)";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < 7; ++c) {
      if (c) row += '|';
      if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
        row += '-';
      } else if (sqlite3_column_type(stmt, c) == SQLITE_FLOAT) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", sqlite3_column_double(stmt, c));
        row += text;
      } else {
        row += reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// The network: four sensors and an ID chip on the adapter's line.
inline constexpr const char* kNetworkFile = R"({
  "devices": [
    { "name": "kitchen", "family": "28", "serial": "000000000001", "temperature": 21.5 },
    { "name": "hall", "family": "10", "serial": "000000000002", "temperature": 19.0 },
    { "name": "attic", "family": "28", "serial": "000000000003", "power": "parasite", "temperature": 5.0 },
    { "name": "battery", "family": "26", "serial": "000000000004",
      "temperature": 24.27, "vdd": 4.98, "vad": 2.31, "current": 10 },
    { "name": "idchip", "family": "01", "serial": "000000000005" }
  ]
})";

// The ROM text of a device of the network file, by its family and serial number.
inline std::string Rom(int family, std::uint64_t serial) {
  return sim::RomText(sim::MakeRom(static_cast<std::uint8_t>(family), serial));
}

class HistoryNetwork : public ::testing::Test {
 protected:
  static constexpr double kTick = 0.05;
  static constexpr LocalTime kStart{46000, 10 * 3600.0};

  void SetUp() override {
    SetTimeZone("UTC");
    ResetSharedState();
    RemoveAllReadingsListeners();
    TakeNotices();
    SetDecimalSeparator('.');
    clock_.Set(kStart);
    InstallClock(&clock_);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("kelvix-history-") + std::to_string(::getpid()) + "-" + test->test_suite_name() +
                       "-" + test->name();
    for (char& c : name)
      if (c == '/') c = '_';
    folder_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetDataFolder(folder_.string());
    std::ofstream(PathOf("network.json")) << kNetworkFile;
    network_ = sim::LoadNetworkFile(PathOf("network.json"), clock_);
    adapter_ = std::make_unique<sim::SimAdapter>(*network_);
    InstallAdapter(adapter_.get());
    std::int16_t port = 0, type = 0;
    TMReadDefaultPort(port, type);
    MinMod.SessionHandle = TMExtendedStartSession(port, type, nullptr);
    TMSetup(MinMod.SessionHandle);
    MinMod.RetryLimit = 10;
    FMain.Text1.Text = "1000";
    FMain.Text2.Text = "15";
    FMain.Text4.Text = "0";
  }

  void TearDown() override {
    history::StopHistory();
    RemoveAllReadingsListeners();
    InstallAdapter(nullptr);
    InstallClock(nullptr);
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(folder_, ec);
  }

  // A regular row for the ROM, with a node on the adapter's line.
  void AddRegularRow(const std::string& rom, const std::string& name) { AddRegularRowWithNode(rom, name); }
  int AddSpecialRow(const std::string& rom, const std::string& name) {
    const int node = FMain.TreeView1.Add("", rom, name);
    FMain.TreeView1.SetTag(node, "");
    const int row = MinMod.SpecialCount++;
    MinMod.SpecialTable[0][row] = name;
    MinMod.SpecialTable[2][row] = rom;
    return row;
  }

  // Ticks as the polling timer does for the given virtual time.
  void TickFor(double seconds) { testing::TickFor(clock_, seconds); }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
  std::string DbPath() const { return PathOf("history.db"); }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The day number on the first line of log1.txt: the moment of the regular cycle.
  double RegularLogDay() const {
    const std::string log = ReadFile("log1.txt");
    return std::stod(log.substr(0, log.find('\r')));
  }

  VirtualClock clock_{kStart};
  std::shared_ptr<sim::Network> network_;
  std::unique_ptr<sim::SimAdapter> adapter_;
  std::filesystem::path folder_;
};

}  // namespace kelvix::testing
