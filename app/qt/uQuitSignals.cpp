// SPDX-License-Identifier: MIT
#include "uQuitSignals.h"

#include <QtCore/QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket pair: [0] read by the notifier, [1] written by the handler. Made
// once, on first use, and kept open until the process ends.
int GPair[2] = {-1, -1};
std::once_flag GPairOnce;

// Whether an object is watching: the handler writes only then. Lock-free, so
// that reading it in a handler is safe.
std::atomic<bool> GArmed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnQuitSignal(int Signal) {
  const int SavedErrno = errno;
  if (GArmed.load(std::memory_order_relaxed)) {
    const unsigned char Byte = static_cast<unsigned char>(Signal);
    // A full buffer drops the byte: enough bytes are waiting already.
    (void)::send(GPair[1], &Byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    // Nobody watches (before the object is armed, or after it is gone): the
    // signal does what it would do without a handler. Both calls are
    // async-signal-safe.
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
  }
  errno = SavedErrno;
}

void MakePair() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, GPair) != 0) {
    const int Error = errno;
    GPair[0] = GPair[1] = -1;
    throw std::system_error(Error, std::generic_category(), "socketpair");
  }
}

// Reads and returns every byte waiting at the read end (non-blocking).
template <class F>
void Drain(F&& Each) {
  unsigned char Buffer[64];
  for (;;) {
    const ssize_t Got = ::read(GPair[0], Buffer, sizeof Buffer);
    if (Got > 0) {
      for (ssize_t I = 0; I < Got; ++I) Each(static_cast<int>(Buffer[I]));
      continue;
    }
    if (Got < 0 && errno == EINTR) continue;
    return;  // empty (EAGAIN) or closed
  }
}

}  // namespace

const std::vector<int>& TQuitSignals::Signals() {
  static const std::vector<int> List = {SIGTERM, SIGINT, SIGHUP};
  return List;
}

TQuitSignals::TQuitSignals(std::function<void(int Signal)> OnSignal, QObject* Parent)
    : QObject(Parent), FOnSignal(std::move(OnSignal)) {
  if (GArmed.load()) throw std::logic_error("TQuitSignals: another object is watching");
  std::call_once(GPairOnce, MakePair);
  Drain([](int) {});  // bytes left from signals dropped after an earlier object

  // Watching before the first handler is installed, so that no signal falls
  // between the two; a handler that cannot be installed leaves the signals
  // as they were.
  FNotifier = new QSocketNotifier(GPair[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TQuitSignals::Readable);
  GArmed.store(true);
  try {
    for (const int Signal : Signals()) {
      struct sigaction Old {};
      if (::sigaction(Signal, nullptr, &Old) != 0) {
        throw std::system_error(errno, std::generic_category(), "sigaction");
      }
      if (Old.sa_handler == SIG_IGN) continue;  // ignored by the parent's choice
      struct sigaction New {};
      New.sa_handler = OnQuitSignal;
      sigemptyset(&New.sa_mask);
      New.sa_flags = SA_RESTART;
      if (::sigaction(Signal, &New, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "sigaction");
      }
      FInstalled.push_back({Signal, Old});
    }
  } catch (...) {
    Restore();
    GArmed.store(false);
    throw;
  }
}

TQuitSignals::~TQuitSignals() {
  Restore();
  GArmed.store(false);
}

void TQuitSignals::Restore() noexcept {
  for (const auto& [Signal, Old] : FInstalled) (void)::sigaction(Signal, &Old, nullptr);
  FInstalled.clear();
}

void TQuitSignals::Readable() {
  int First = 0;
  Drain([&](int Signal) {
    if (First == 0) First = Signal;
  });
  if (First == 0 || FTaken) return;
  FTaken = true;
  if (FOnSignal) FOnSignal(First);
}
