#pragma once
// What the list tests share: table cells by column and row, the ROM texts of a small
// network (a coupler and one sensor of each listed family), and a fixture that starts
// from fresh shared state with the three listed families set as start-up sets them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bus/MinMod.h"
#include "network/StartUp.h"

namespace kelvix::testing {

inline const std::string kCoupler = "1F000000A1B2C301";
inline const std::string kS1 = "2800000011223344";
inline const std::string kS2 = "1000000055667788";
inline const std::string kT = "26000000AABBCC99";

using Strings = std::vector<std::string>;

const std::string& At(const auto& table, int column, int row) {
  return table[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)];
}
void Put(auto& table, int column, int row, const std::string& text) {
  table[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)] = text;
}

class ListedFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    MinMod.FamilyCodes[0] = "28";
    MinMod.FamilyCodes[1] = "10";
    MinMod.FamilyCodes[2] = "26";
  }
};

}  // namespace kelvix::testing
