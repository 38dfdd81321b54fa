#pragma once
// Adapter names on the command line: each is made, or refused with a reason that says what
// is wrong. Made without touching the device: it is opened when the session starts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>

#include "app/Run.h"
#include "bus/Clock.h"

namespace kelvix {

struct AdapterNameCase {
  const char* name;
  const char* error;  // nullptr: made; else a part of the reason it is refused
};

inline void ExpectAdapterNames(std::initializer_list<AdapterNameCase> cases) {
  VirtualClock clock;
  for (const auto& c : cases) {
    if (!c.error) {
      EXPECT_NO_THROW(MakeAdapter(c.name, clock)) << c.name;
      continue;
    }
    try {
      MakeAdapter(c.name, clock);
      ADD_FAILURE() << c.name << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace kelvix
