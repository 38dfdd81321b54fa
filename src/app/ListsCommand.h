#pragma once
// Making and editing the lists file (set2.txt) from the command line, for a machine
// without a screen: `kelvix --scan --write-lists` writes the lists from the network found,
// `--name ROM=TEXT` names a sensor's rows; the window loads what they write as its own.
#include <ostream>
#include <string>
#include <vector>

#include "app/Options.h"

namespace kelvix {

struct RowName {
  std::string rom;   // 16 hexadecimal digits, upper case as the lists hold them
  std::string name;
};

// Reads the --name values ("ROM=TEXT"). False with a reason naming --name when one is not
// a ROM and a name the lists file can hold (no comma, no line end, at most 255 bytes).
bool ParseRowNames(const std::vector<std::string>& values, std::vector<RowName>& names, std::string& error);

// With writeLists: discovers the network (printing what --scan prints), then writes the
// lists file: rows already in it whose sensor was found keep their list, place and name;
// sensors new to the lists join the regular list; sensors not found leave them. Without
// it: the names are put into the existing file, and the bus is not touched. Names apply
// to every row of their sensor. Takes the data folder's lock first. The file is written
// only when all went well. Returns the exit status: 0, 1 when something failed (said on
// err), 2 for a bad --name.
int RunListsCommand(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace kelvix
