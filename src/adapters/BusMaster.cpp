// The twelve driver calls over a bus master's primitives.
#include "adapters/BusMaster.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "adapters/Abandon.h"
#include "adapters/SearchState.h"

namespace kelvix {

using namespace search;

namespace {
// Handles of successive sessions; any positive value will do.
std::int32_t lastHandle = 0x50;
}  // namespace

BusMaster::BusMaster(std::int16_t portType, double recoverHoldOffSeconds,
                     std::function<void(const std::string&)> report, std::function<double()> seconds)
    : portType_(portType),
      recoverHoldOffSeconds_(recoverHoldOffSeconds),
      report_(std::move(report)),
      seconds_(std::move(seconds)) {}

double BusMaster::Seconds() const {
  if (seconds_) return seconds_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BusMaster::Note(const std::string& problem) {
  if (problem != lastError_ && report_) report_(problem);
  lastError_ = problem;
}

void BusMaster::ForgetPullup() {
  pullupArmed_ = false;
  pullupActive_ = false;
  pullupNoted_ = false;
}

bool BusMaster::Ready() {
  if (handle_ <= 0) return false;
  if (InStep()) return true;
  // While the program stops, a lost adapter is not tried again: its waits are cut short.
  if (AdapterWaitsAbandoned()) return false;
  // A lost exchange is tried again at once: a short burst of errors costs the readings
  // that met it. An adapter that did not come back, or that came back and lost the next
  // exchange again before any went through, waits out the hold-off: the retries of a
  // cycle must not each pay for an attempt.
  const double now = Seconds();
  if (recoveryUnproven_) nextRecovery_ = std::max(nextRecovery_, lastRecovery_ + recoverHoldOffSeconds_);
  if (now < nextRecovery_) return false;
  lastRecovery_ = now;
  const bool back = Recover();
  nextRecovery_ = back ? 0 : Seconds() + recoverHoldOffSeconds_;
  recoveryUnproven_ = back;
  return back;
}

std::int16_t BusMaster::Settled(std::int16_t result) {
  // An exchange that left the adapter in step went through (whatever the line said).
  if (InStep()) recoveryUnproven_ = false;
  return result;
}

std::int16_t BusMaster::EndPulse() {
  pullupActive_ = false;
  return EndPullup();
}

std::int16_t BusMaster::TouchRun(const std::vector<std::uint8_t>& bytes, std::uint8_t* answers) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::int16_t got = Touch(bytes[i], false);
    if (got < 0) return got;
    answers[i] = static_cast<std::uint8_t>(got);
  }
  return 0;
}

void BusMaster::ForgetTouchesAhead() {
  // Whatever was sent ahead and not asked for has been on the line all the same; only
  // the caller's deviating from its announcement (a failure path) leaves any.
  expected_.clear();
  ahead_.clear();
  aheadNext_ = 0;
}

void BusMaster::ExpectTouches(std::int32_t handle, const std::uint8_t* bytes, std::int16_t count) {
  ForgetTouchesAhead();
  if (!StreamsTouches() || !SessionOk(handle) || count <= 0 || bytes == nullptr) return;
  expected_.assign(bytes, bytes + count);
}

std::int16_t BusMaster::TMReadDefaultPort(std::int16_t& portNum, std::int16_t& portType) {
  portNum = DefaultPortNumber();
  portType = portType_;
  return 1;
}

std::int32_t BusMaster::TMExtendedStartSession(std::int16_t, std::int16_t, void*) {
  // A caller that retries opens a new session over the old one: let the transport go
  // first, or our own lock would report it busy.
  Close();
  handle_ = 0;
  const std::int32_t opened = Open();
  if (opened != 1) return opened;
  handle_ = ++lastHandle;
  return handle_;
}

std::int16_t BusMaster::TMSetup(std::int32_t handle) {
  if (!SessionOk(handle)) return 0;
  ForgetTouchesAhead();
  return SetUp();
}

std::int16_t BusMaster::TMEndSession(std::int32_t handle) {
  if (!SessionOk(handle)) return 0;
  ForgetTouchesAhead();
  // Never leave the line held high by the strong pull-up.
  if (pullupActive_ && InStep()) EndPulse();
  Close();
  handle_ = 0;
  return 1;
}

std::int16_t BusMaster::TMTouchByte(std::int32_t handle, std::int16_t byte) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  const auto value = static_cast<std::uint8_t>(byte & 0xFF);
  if (aheadNext_ < ahead_.size()) {
    const TouchAhead next = ahead_[aheadNext_];
    if (next.sent == value && !pullupArmed_ && !pullupActive_) {
      if (++aheadNext_ == ahead_.size()) ForgetTouchesAhead();
      return next.answer;
    }
  }
  // A run announced for this touch goes out whole now; any other touch ends the announcement.
  std::vector<std::uint8_t> run;
  if (!expected_.empty() && expected_.front() == value && !pullupArmed_) run.swap(expected_);
  ForgetTouchesAhead();
  if (!Ready()) return kErrComFailure;
  pullupNoted_ = false;
  if (pullupActive_ && EndPulse() < 0) return kErrComFailure;
  if (pullupArmed_) {
    pullupArmed_ = false;
    const std::int16_t sampled = Settled(Touch(value, true));
    if (sampled >= 0) pullupActive_ = true;
    return sampled;
  }
  if (run.empty()) return Settled(Touch(value, false));
  std::vector<std::uint8_t> answers(run.size());
  const std::int16_t sent = Settled(TouchRun(run, answers.data()));
  if (sent < 0) return sent;
  for (std::size_t i = 1; i < run.size(); ++i) ahead_.push_back(TouchAhead{run[i], answers[i]});
  return answers[0];
}

std::int16_t BusMaster::TMBlockIO(std::int32_t handle, std::uint8_t* buffer, std::int16_t count) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  // Touches announced for after this block go with it: the block's answers are needed
  // before the caller goes on, theirs are kept for the touch calls.
  std::vector<std::uint8_t> run;
  run.swap(expected_);
  ForgetTouchesAhead();
  if (count < 0 || (count > 0 && buffer == nullptr)) return kErrPortNotInitialized;
  if (!Ready()) return kErrComFailure;
  pullupNoted_ = false;
  if (pullupActive_ && EndPulse() < 0) return kErrComFailure;
  const bool powered = pullupArmed_ && count > 0;
  pullupArmed_ = false;
  if (powered) run.clear();
  std::vector<std::uint8_t> answers(run.size());
  const std::int16_t done = Settled(ResetAndBlock(buffer, count, powered, run, answers.data()));
  if (done < 0) return done;
  if (powered) pullupActive_ = true;
  for (std::size_t i = 0; i < run.size(); ++i) ahead_.push_back(TouchAhead{run[i], answers[i]});
  return done;
}

std::int16_t BusMaster::TMOneWireLevel(std::int32_t handle, std::int16_t operation, std::int16_t levelMode,
                                       std::int16_t primed) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  ForgetTouchesAhead();
  // Older callers pass 1 as the "set" operation; a call that names a level or a moment
  // can only be a set.
  const bool set = operation == kLevelSet || levelMode != kLevelNormal || primed != kPrimeNone;
  if (!HasStrongPullup()) {
    if (!set) return pullupNoted_ ? kLevelStrongPullup : kLevelNormal;
    if (levelMode == kLevelNormal) {
      pullupNoted_ = false;
      return kLevelNormal;
    }
    if (levelMode != kLevelStrongPullup) return kErrNoSuchFunction;
    // The conversion that follows runs on the line's normal pull-up. Said once, for the operator.
    if (report_ && lastError_.empty()) Note(NoStrongPullupNote());
    pullupNoted_ = true;
    return kLevelStrongPullup;
  }
  if (!set) return (pullupActive_ || pullupArmed_) ? kLevelStrongPullup : kLevelNormal;
  if (levelMode == kLevelNormal) {
    pullupArmed_ = false;
    if (pullupActive_) return EndPulse();
    return kLevelNormal;
  }
  if (levelMode != kLevelStrongPullup) return kErrNoSuchFunction;
  if (primed == kPrimeAfterByte) {
    if (pullupActive_ && EndPulse() < 0) return kErrComFailure;
    pullupArmed_ = true;
    return kLevelStrongPullup;
  }
  if (primed != kPrimeNone) return kErrNoSuchFunction;  // no single-bit calls to follow
  if (pullupActive_) return kLevelStrongPullup;
  if (!Ready()) return kErrComFailure;
  const std::int16_t on = PullupNow();
  if (on < 0) return on;
  pullupActive_ = true;
  return kLevelStrongPullup;
}

// ---- the search ----

std::int16_t BusMaster::Pass(std::uint8_t* state, SearchStart start) {
  if (!Ready()) return kErrComFailure;
  if (pullupActive_ && EndPulse() < 0) return kErrComFailure;
  return Settled(SearchPass(state, start));
}

std::int16_t BusMaster::TMFirst(std::int32_t handle, std::uint8_t* stateBuffer) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  if (stateBuffer == nullptr) return kErrPortNotInitialized;
  familyPending_ = false;
  ClearSearch(stateBuffer);
  return Pass(stateBuffer, SearchStart::First);
}

std::int16_t BusMaster::TMNext(std::int32_t handle, std::uint8_t* stateBuffer) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  ForgetTouchesAhead();
  if (stateBuffer == nullptr) return kErrPortNotInitialized;
  if (stateBuffer[kStateLastDevice]) {
    // The last pass found the last device: report the end, and start over next time.
    ClearSearch(stateBuffer);
    return 0;
  }
  const SearchStart start = familyPending_ ? SearchStart::Family : SearchStart::Next;
  familyPending_ = false;
  return Pass(stateBuffer, start);
}

std::int16_t BusMaster::TMFamilySearchSetup(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t family) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  if (stateBuffer == nullptr) return kErrPortNotInitialized;
  SetUpFamilySearch(stateBuffer, family);
  familyPending_ = true;
  return 1;
}

std::int16_t BusMaster::TMRom(std::int32_t handle, std::uint8_t* stateBuffer, std::int16_t* rom) {
  if (!SessionOk(handle)) return static_cast<std::int16_t>(kErrInvalidSession);
  if (stateBuffer == nullptr || rom == nullptr) return kErrPortNotInitialized;
  ExchangeRom(stateBuffer, rom);
  return 1;
}

}  // namespace kelvix
