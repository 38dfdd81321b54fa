// The USB and kernel adapters on the command line, and kelvix --adapters on models of a
// DS2480B (behind a pseudo-terminal), a DS2490 listing and the kernel's w1 interface.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "app/Adapters.h"
#include "app/Run.h"
#include "bus/Clock.h"
#include "sim/AdapterNames.h"
#include "sim/Network.h"
#include "sim/ds2480b/Ds2480bServer.h"
#include "sim/w1/W1Kernel.h"

namespace kelvix {
namespace {

// Each pair is the adapter text and, when it is refused, a part of the reason; nullptr marks a
// text that must be taken. The cases probe the edges: a "ds2490:" place needs exactly one dash
// between two runs of digits ("1-4-2", "a-4" and "1-" fail), and a "w1:" number must be neither 0
// nor the eleven-digit value.
TEST(AdapterNames, UsbAndKernelAdaptersAreTakenOrRefusedWithTheReason) {
  ExpectAdapterNames({
      {"ds2490", nullptr},
      {"ds2490:1-4", nullptr},
      {"ds2490:003-012", nullptr},
      {"ds2490:", "BUS-ADDRESS"},
      {"ds2490:1", "BUS-ADDRESS"},
      {"ds2490:1-", "BUS-ADDRESS"},
      {"ds2490:a-4", "BUS-ADDRESS"},
      {"ds2490:1-4-2", "BUS-ADDRESS"},
      {"w1", nullptr},
      {"w1:1", nullptr},
      {"w1:12", nullptr},
      {"w1:", "w1_bus_masterN"},
      {"w1:0", "w1_bus_masterN"},
      {"w1:bus1", "w1_bus_masterN"},
      {"w1:99999999999", "w1_bus_masterN"},
      {"ds2491", "unknown adapter"},
  });
  // The accessors return only what follows the prefix: the bus address as text and the master
  // number as an unsigned value.
  EXPECT_EQ(Ds2490Place("ds2490:2-7"), "2-7");
  EXPECT_EQ(W1MasterId("w1:3"), 3u);
}

TEST(AdapterList, EachAdapterFoundComesWithTheTextThatSelectsIt) {
  VirtualClock clock;
  sim::Network network(clock);
  network.AddDS18B20(network.Line(), sim::MakeRom(0x28, 0x1001));
  network.SetBusTiming(sim::BusTiming::StandardSpeed);
  // The DS2480B model answers behind a pseudo-terminal, whose path is listed as a serial port
  // below.
  sim::Ds2480bServer server(sim::WireTo(network));
  std::string error;
  ASSERT_TRUE(server.Open(error)) << error;
  server.Start();
  // The 2 is the model's master number; the listing must show it as "w1:2" and "w1_bus_master2".
  sim::W1Kernel kernel(sim::WireTo(network), 2);

  AdapterSources sources;
  // The second port does not exist, and the check at the end expects it to be left out, not shown
  // as a failed adapter.
  sources.serialPorts = {server.Path(), "/nonexistent/ttyUSB9"};
  // The second USB place carries a reason; it must still be listed, with that reason in the text.
  sources.usb = [] { return std::vector<UsbFound>{{"1-4", ""}, {"2-9", "no permission (see the udev rule in docs/adapters.md)"}}; };
  sources.kernel = kernel.Opener();
  sources.sysfsW1 = "/nonexistent";
  std::ostringstream out, err;
  // 0 is the exit status for a listing that found adapters.
  EXPECT_EQ(ListAdapters(out, err, sources), 0);
  const std::string text = out.str();
  // The serial entry is checked whole: the selecting text, two spaces, the description, then a
  // line end.
  EXPECT_NE(text.find("ds2480b:" + server.Path() + "  DS2480B serial adapter\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ds2490:1-4"), std::string::npos) << text;
  EXPECT_NE(text.find("ds2490:2-9"), std::string::npos) << text;
  EXPECT_NE(text.find("no permission"), std::string::npos) << text;
  EXPECT_NE(text.find("w1:2"), std::string::npos) << text;
  EXPECT_NE(text.find("w1_bus_master2"), std::string::npos) << text;
  EXPECT_EQ(text.find("ttyUSB9"), std::string::npos) << "a port that does not exist is no adapter";
}

// With no serial ports, no USB devices and a kernel that refuses to open, the listing says nothing
// was found on out, and the kernel's reason goes to err as a note.
TEST(AdapterList, NothingFoundSaysSoAndAKernelThatCannotBeAskedIsANote) {
  VirtualClock clock;
  sim::Network network(clock);
  sim::W1Kernel kernel(sim::WireTo(network));
  kernel.SetOpenFailure("no permission for the kernel's 1-Wire interface");
  AdapterSources sources;
  sources.usb = [] { return std::vector<UsbFound>{}; };
  sources.kernel = kernel.Opener();
  std::ostringstream out, err;
  ListAdapters(out, err, sources);
  EXPECT_NE(out.str().find("no 1-Wire adapter found"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("no permission"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace kelvix
