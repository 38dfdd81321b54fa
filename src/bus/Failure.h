#pragma once
// A failure that a procedure raises to the command that started it (start-up, a rescan,
// a reading). The command's error handling catches it; StatusText already holds the
// last message, so the exception itself carries only a note for debugging.
#include <stdexcept>
#include <string>

namespace kelvix {

struct Failure : std::runtime_error {
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace kelvix
