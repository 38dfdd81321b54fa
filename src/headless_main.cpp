// kelvix-headless: the program for machines without a screen. The same start as the window
// program, and every polling run without a window; it links no window toolkit, so a server
// or a Raspberry Pi needs no display libraries for it.
#include <string>
#include <vector>

#include "app/Start.h"

int main(int argc, char** argv) {
  kelvix::ProgramRun run;
  // A program without a window is always done once its start is.
  return kelvix::StartProgram({"kelvix-headless", false}, {argv + 1, argv + argc}, run).value_or(1);
}
