#include "app/ListsCommand.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <set>

#include "app/Run.h"
#include "app/Scan.h"
#include "bus/MinMod.h"
#include "lists/Files.h"
#include "lists/ListWork.h"
#include "lists/LoadSave.h"

namespace kelvix {
namespace {

constexpr std::size_t kStoredColumns = 5;  // "T Name", "T ID", "ROM", "File ID", "Path"
using Row = std::array<std::string, kStoredColumns>;

template <std::size_t Columns>
std::vector<Row> RowsOf(const TextTable<Columns, kListRows>& table, int count) {
  std::vector<Row> rows;
  for (std::size_t r = 0; r < static_cast<std::size_t>(std::clamp(count, 0, kListRows)); ++r) {
    Row row;
    for (std::size_t c = 0; c < kStoredColumns; ++c) row[c] = table[c][r];
    rows.push_back(row);
  }
  return rows;
}

// Puts the rows into the table and empties its value columns, as a load leaves them. A
// row's "File ID" is its position (its line in the log), whatever it was before.
template <std::size_t Columns>
std::int16_t PutRows(TextTable<Columns, kListRows>& table, const std::vector<Row>& rows) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < kStoredColumns; ++c) table[c][r] = rows[r][c];
    if (!rows[r][2].empty() || !rows[r][3].empty()) table[3][r] = std::to_string(r);
    for (std::size_t c = kStoredColumns; c < static_cast<std::size_t>(kRegularColumns); ++c) table[c][r].clear();
  }
  return static_cast<std::int16_t>(rows.size());
}

// The lists as they stand in the file now (none when there is no file).
void ReadOldLists(std::vector<Row>& regular, std::vector<Row>& special) {
  if (!std::filesystem::exists(DataFile(kListsFile))) return;
  LoadLists();  // a damaged file is refused here, before anything is written
  regular = RowsOf(MinMod.RegularTable, MinMod.RegularCount);
  special = RowsOf(MinMod.SpecialTable, MinMod.SpecialCount);
}

void PrintLists(std::ostream& out) {
  const auto print = [&out](const char* title, const std::vector<Row>& rows) {
    out << title << " (" << rows.size() << "):\n";
    for (const Row& row : rows) out << "  " << row[2] << "  " << row[0] << '\n';
  };
  print("regular list", RowsOf(MinMod.RegularTable, MinMod.RegularCount));
  print("special list", RowsOf(MinMod.SpecialTable, MinMod.SpecialCount));
}

// Start-up takes the lists file only with autoload on; say so where it is off.
void TellAboutAutoload(std::ostream& out) {
  std::string settings;
  try {
    settings = ReadFirstLine(DataFile(kSettingsFile));
  } catch (const std::exception&) {
    out << "note: there is no " << kSettingsFile << " yet; a start needs one, with autoload (its sixth field) 1 to "
        << "take these lists, e.g. 1,750,10,10,1,1,0\n";
    return;
  }
  int field = 0;
  std::size_t start = 0;
  for (; field < 5 && start != std::string::npos; ++field) {
    start = settings.find(',', start);
    if (start != std::string::npos) ++start;
  }
  const std::string autoload = start == std::string::npos ? "" : settings.substr(start, settings.find(',', start) - start);
  if (autoload != "1")
    out << "note: autoload is off in " << kSettingsFile << " (" << settings << "); a start then lists every sensor "
        << "found and ignores these lists: set its sixth field to 1\n";
}

bool ApplyNames(const std::vector<RowName>& names, std::ostream& err) {
  for (const RowName& wanted : names) {
    int renamed = 0;
    const auto rename = [&](auto& table, int count) {
      for (std::size_t r = 0; r < static_cast<std::size_t>(count); ++r)
        if (table[2][r] == wanted.rom) {
          table[0][r] = wanted.name;
          ++renamed;
        }
    };
    rename(MinMod.RegularTable, MinMod.RegularCount);
    rename(MinMod.SpecialTable, MinMod.SpecialCount);
    if (renamed == 0) {
      err << "kelvix: --name: " << wanted.rom << " is in neither list; nothing was written\n";
      return false;
    }
  }
  return true;
}

// The scan's own rows for every sensor found, in the order "Загр. Дерев" lists them.
std::vector<Row> FreshRows() {
  FillRegularFromTree();
  return RowsOf(MinMod.RegularTable, MinMod.RegularCount);
}

void MergeWithNetwork(const std::vector<Row>& oldRegular, const std::vector<Row>& oldSpecial, std::ostream& out) {
  const std::vector<Row> fresh = FreshRows();
  std::map<std::string, Row> found;
  for (const Row& row : fresh) found.emplace(row[2], row);
  std::set<std::string> kept;
  // A kept row takes its place in the network as found now (tag, path) and keeps its name.
  const auto keep = [&](const std::vector<Row>& rows) {
    std::vector<Row> result;
    for (const Row& row : rows) {
      // A blank row holds a line of the log for whatever the operator meant it to.
      if (row[2].empty()) {
        result.push_back(row);
        continue;
      }
      const auto it = found.find(row[2]);
      if (it == found.end()) {
        out << "left the lists, not found on the network: " << row[2] << "  " << row[0] << '\n';
        continue;
      }
      Row updated = it->second;
      updated[0] = row[0];
      kept.insert(row[2]);
      result.push_back(updated);
    }
    return result;
  };
  std::vector<Row> regular = keep(oldRegular);
  const std::vector<Row> special = keep(oldSpecial);
  for (const Row& row : fresh) {
    if (kept.count(row[2]) || regular.size() >= static_cast<std::size_t>(kListRows)) continue;
    out << "joined the regular list: " << row[2] << "  " << row[0] << '\n';
    regular.push_back(row);
  }
  MinMod.RegularCount = PutRows(MinMod.RegularTable, regular);
  MinMod.SpecialCount = PutRows(MinMod.SpecialTable, special);
}

}  // namespace

bool ParseRowNames(const std::vector<std::string>& values, std::vector<RowName>& names, std::string& error) {
  for (const std::string& value : values) {
    const auto equals = value.find('=');
    std::string rom = value.substr(0, equals);
    std::transform(rom.begin(), rom.end(), rom.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const bool isRom = rom.size() == 16 && std::all_of(rom.begin(), rom.end(), [](unsigned char c) { return std::isxdigit(c); });
    if (equals == std::string::npos || !isRom) {
      error = "--name needs ROM=TEXT, the ROM as 16 hexadecimal digits, not \"" + value + "\"";
      return false;
    }
    const std::string name = value.substr(equals + 1);
    if (name.empty() || name.find_first_of(",\r\n") != std::string::npos || name.size() > kLongestName) {
      error = "--name " + rom + ": a name must be 1 to " + std::to_string(kLongestName) +
              " bytes without a comma or a line end (the lists file cannot hold them)";
      return false;
    }
    names.push_back({rom, name});
  }
  return true;
}

int RunListsCommand(const Options& options, std::ostream& out, std::ostream& err) {
  std::vector<RowName> names;
  std::string error;
  if (!ParseRowNames(options.rowNames, names, error)) {
    err << "kelvix: " << error << '\n';
    return 2;
  }
  // The window or a service polling this folder would write its own lists over ours.
  if (!ClaimDataFolder(error)) {
    err << "kelvix: " << error << '\n';
    return 1;
  }
  try {
    if (options.writeLists) {
      std::vector<Row> oldRegular, oldSpecial;
      ReadOldLists(oldRegular, oldSpecial);
      if (ScanNetwork(out, err) != 0) {
        err << "kelvix: the network was not discovered; " << kListsFile << " is left as it was\n";
        return 1;
      }
      out << '\n';
      MergeWithNetwork(oldRegular, oldSpecial, out);
    } else {
      LoadLists();
    }
    if (!ApplyNames(names, err)) return 1;
    SaveLists();
  } catch (const std::exception& failure) {
    err << "kelvix: " << failure.what() << "; " << kListsFile << " is left as it was\n";
    return 1;
  }
  PrintLists(out);
  out << "wrote " << DataFile(kListsFile) << '\n';
  TellAboutAutoload(out);
  return 0;
}

}  // namespace kelvix
