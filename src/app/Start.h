#pragma once
// The start both programs share, without the window toolkit: the command line, the modes
// that need no window (help, version, history export, scan, headless), the data folder's
// lock, and what runs beside the polling (publishing, history). The window program
// (kelvix) goes on to its window only when this says so; the headless program
// (kelvix-headless) never does and links no toolkit at all.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Options.h"

namespace kelvix {

namespace mqtt {
class FeedPublisher;
}
namespace web {
class ProgramWebServer;
}

// What the start set up for the rest of the run; its end stops the history and the
// publishing (in that order, after the polling).
class ProgramRun {
 public:
  ProgramRun();
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  Options options;
  std::unique_ptr<mqtt::FeedPublisher> publisher;
  std::unique_ptr<web::ProgramWebServer> web;  // --http; stopped first
  bool historyStarted = false;
};

// Which program starts: its name (for --version and --help) and whether it has a window.
struct ProgramKind {
  std::string name;     // "kelvix" or "kelvix-headless"
  bool window = true;   // false: every polling run is headless, toolkit arguments are refused
};

// Runs the shared start for the arguments after the program name. Returns the exit status
// when the program is done here; nothing when the window is to run (only for a program
// with a window, never with --headless), with run holding what must live as long as it.
std::optional<int> StartProgram(const ProgramKind& kind, const std::vector<std::string>& args, ProgramRun& run);

// The --version line of a program: its name and the project's version.
std::string ProgramVersionText(const std::string& name);

}  // namespace kelvix
