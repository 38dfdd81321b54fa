#pragma once
// A bus master: the twelve driver calls written once, over the few primitives an adapter
// provides. An adapter (a DS2480B on a serial line, a DS2490 on the USB, a kernel master
// over netlink) derives from BusMaster and gives only what its hardware does: open and set
// up its transport, get back into step after a loss, a reset with a block of bytes, a
// touched byte (with the strong pull-up after it where it can), the strong pull-up on and
// off, and one pass of the ROM search, by whatever its hardware does fastest (a search
// accelerator, the kernel's own search). Everything else is here, once: session handles,
// the argument checks, the search state in the caller's buffer (family search, TMRom), the
// strong pull-up's bookkeeping (armed for the next byte, on until ended, ended before any
// other traffic), touches announced ahead and sent with the exchange before them, the
// hold-off between attempts to bring a lost adapter back, and problems told once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adapters/Adapter.h"
#include "adapters/DriverCodes.h"

namespace kelvix {

// Which pass of a ROM search a master is asked for: the first of a search, the first after
// a family search was set up (the family is in the state's ROM), or the one after.
enum class SearchStart { First, Family, Next };

class BusMaster : public Adapter {
 public:
  std::int16_t TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) final;
  std::int32_t TMExtendedStartSession(std::int16_t portNum, std::int16_t portType, void* reserved) final;
  std::int16_t TMSetup(std::int32_t handle) final;
  std::int16_t TMFirst(std::int32_t handle, std::uint8_t* stateBuffer) final;
  std::int16_t TMNext(std::int32_t handle, std::uint8_t* stateBuffer) final;
  std::int16_t TMFamilySearchSetup(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t family) final;
  std::int16_t TMRom(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t* rom) final;
  std::int16_t TMTouchByte(std::int32_t handle, std::int16_t byte) final;
  std::int16_t TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) final;
  std::int16_t TMOneWireLevel(std::int32_t handle, std::int16_t operation, std::int16_t levelMode,
                              std::int16_t primed) final;
  std::int16_t TMEndSession(std::int32_t handle) final;
  void ExpectTouches(std::int32_t handle, const std::uint8_t* bytes, std::int16_t count) final;

  // The last problem met, for the operator ("/dev/ttyUSB0: no answer from the adapter").
  const std::string& LastError() const { return lastError_; }

 protected:
  // portType: the driver API's number for this kind of adapter; report: told each new
  // problem; seconds: a monotonic clock in seconds (empty: the steady clock; tests give
  // one that a hung transport model moves on).
  BusMaster(std::int16_t portType, double recoverHoldOffSeconds, std::function<void(const std::string&)> report,
            std::function<double()> seconds = {});
  // A master's destructor calls this while its transport is still there.
  void EndSessionAtExit() { TMEndSession(handle_); }

  // ---- what each adapter provides ----

  // The port number TMReadDefaultPort gives.
  virtual std::int16_t DefaultPortNumber() const { return 1; }
  // Opens the transport for a new session: 1, 0 (busy: the caller may try again), or a
  // negative driver code; a problem is noted.
  virtual std::int32_t Open() = 0;
  // TMSetup on the open session: 1 ready, 0 not, kSetupShorted.
  virtual std::int16_t SetUp() = 0;
  // Lets the transport go, sending nothing.
  virtual void Close() = 0;
  // Whether the transport is open and the adapter in step with it.
  virtual bool InStep() const = 0;
  // Brings a lost or confused adapter back (opens the transport again, sets it up).
  virtual bool Recover() = 0;
  // A reset, then count bytes out and back in place; returns count or a negative code
  // (kErrNoDevice when no presence). powerLast: the strong pull-up follows the last byte at
  // once. ahead: touch bytes to send with the block (masters that stream touches only),
  // their answers into aheadAnswers.
  virtual std::int16_t ResetAndBlock(std::uint8_t* buffer, std::int16_t count, bool powerLast,
                                     const std::vector<std::uint8_t>& ahead, std::uint8_t* aheadAnswers) = 0;
  // One byte out, the byte sampled back or a negative code; powerAfter: the strong
  // pull-up follows it at once.
  virtual std::int16_t Touch(std::uint8_t byte, bool powerAfter) = 0;
  // Several touched bytes in one exchange (masters that stream touches): 0 or a negative code.
  virtual std::int16_t TouchRun(const std::vector<std::uint8_t>& bytes, std::uint8_t* answers);
  // The strong pull-up on at once, until EndPullup; 0 or a negative code.
  virtual std::int16_t PullupNow() = 0;
  virtual std::int16_t EndPullup() = 0;
  // One pass of the ROM search over the state in the caller's buffer (SearchState.h):
  // 1 found (the state holds it), 0 none, negative an error.
  virtual std::int16_t SearchPass(std::uint8_t* state, SearchStart start) = 0;
  // Masters whose transport cannot give a strong pull-up answer for one all the same (the
  // line stays on its normal pull-up) and tell the operator this, once.
  virtual bool HasStrongPullup() const { return true; }
  virtual std::string NoStrongPullupNote() const { return {}; }
  // Masters that pay a round trip per call send announced touches with the exchange before.
  virtual bool StreamsTouches() const { return false; }
  // Who the problems are about: "/dev/ttyUSB0", "DS2490 1-4", ...
  virtual std::string Who() const = 0;

  // ---- for the masters ----

  // Tries to bring the adapter back when it is not in step; after an attempt that failed,
  // not again before the hold-off has passed.
  bool Ready();
  // Monotonic seconds, for the masters' deadlines.
  double Seconds() const;
  // The adapter was reset or lost: no pull-up is armed or on.
  void ForgetPullup();
  bool PullupOn() const { return pullupActive_; }
  void Fail(const std::string& what) { Note(Who() + ": " + what); }
  // A problem that persists is told once, not at every retry.
  void Note(const std::string& problem);
  // In step again: the next problem is news.
  void ClearProblem() { lastError_.clear(); }

 private:
  bool SessionOk(std::int32_t handle) const { return handle_ > 0 && handle == handle_; }
  std::int16_t EndPulse();
  // Passes a primitive's result on, noting whether the adapter stayed in step.
  std::int16_t Settled(std::int16_t result);
  void ForgetTouchesAhead();
  std::int16_t Pass(std::uint8_t* state, SearchStart start);

  std::int16_t portType_;
  double recoverHoldOffSeconds_;
  std::function<void(const std::string&)> report_;
  std::string lastError_;
  std::int32_t handle_ = 0;
  std::function<double()> seconds_;
  double nextRecovery_ = 0;  // no new attempt before this (Seconds())
  double lastRecovery_ = 0;
  bool recoveryUnproven_ = false;  // brought back, and no exchange has gone through since
  bool pullupArmed_ = false;   // strong pull-up after the next byte
  bool pullupActive_ = false;  // a pull-up of no set end is on
  bool pullupNoted_ = false;   // a master without one was asked for it: answered as on
  bool familyPending_ = false;
  // Announced touches not sent yet, and touches sent ahead whose answers wait for their
  // calls (from aheadNext_ on).
  std::vector<std::uint8_t> expected_;
  struct TouchAhead {
    std::uint8_t sent;
    std::uint8_t answer;
  };
  std::vector<TouchAhead> ahead_;
  std::size_t aheadNext_ = 0;
};

}  // namespace kelvix
