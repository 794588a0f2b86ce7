// SPDX-License-Identifier: MIT
// How the platform waits for another thread, private to its sources: one
// loop that polls for a time, the policies it polls with, and every poll
// length the platform uses, each with the reason for its value.
//
// A spin is for the moments when the other side is known to be busy and about
// to answer within microseconds; past its time, the waiter sleeps (on the wait
// word, WaitWord.h, or on a monitor). Every spin here is bounded by a time,
// never by a count of pause instructions, whose length differs tenfold
// between processors (a yield on ARM is nearly free; a pause on some x86
// takes 30 ns or more), so that it lasts as long everywhere. None is used by
// a thread that has nothing to wait for, so an idle program spends no time
// here. With one processor the thread being waited for cannot run while this
// one polls: then the spins that keep the processor poll once and give up.
#pragma once

#include <chrono>
#include <thread>

namespace simplethreads::platform::detail {

// The processor's hint that this is a busy-wait loop (pause on x86, yield on
// ARM): it saves power and frees the core's resources for a sibling thread.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether spinning can pay at all: with one processor the thread being waited
// for cannot run while this one spins.
inline bool SpinningPays() {
  static const bool Pays = std::thread::hardware_concurrency() > 1;
  return Pays;
}

// ---------------------------------------------------------------------------
// The lengths of the polls.

// A lock found taken (TCriticalSection, a monitor entered with polling):
// many times the few list operations a holder does, and short next to the
// wake-up that sleeping on the lock costs. No longer: with more threads
// pressing on the lock than there are processors, a longer poll keeps them
// all runnable and takes the processors from the holders, and from the
// threads that would drain what they queue.
inline constexpr std::chrono::nanoseconds LockPoll{std::chrono::microseconds(5)};

// A caller of the main thread, for its answer, when the main thread is
// serving calls or the caller announced another: the main thread is awake
// and answers within microseconds; a call that runs longer puts the caller
// to sleep. A lone call that finds the main thread in its event loop does
// not poll at all, since a poll would last the main thread's whole wake-up.
inline constexpr std::chrono::nanoseconds CallerPoll{std::chrono::microseconds(50)};

// The main thread, for a call its caller announced, between these bounds:
// halved after a poll that found nothing, doubled after one that paid. Back
// to back the next call comes within a microsecond or two, which the shortest
// poll covers, so a run of broken promises costs that much each; the longest
// keeps one broken promise to a twenty-fifth of a pass (PassLength,
// MainThread.cpp).
inline constexpr std::chrono::nanoseconds FollowPollMin{std::chrono::microseconds(2)};
inline constexpr std::chrono::nanoseconds FollowPollMax{std::chrono::microseconds(20)};

// The main thread, for a caller between its claim of the hand-over slot and
// its fill, two stores a few nanoseconds apart: first keeping the processor,
// then giving it away (the caller was preempted there and needs a processor,
// this one perhaps), then napping (a caller of lower priority may need this
// thread to sleep, not only to yield).
inline constexpr std::chrono::nanoseconds FillSpin{std::chrono::microseconds(2)};
inline constexpr std::chrono::nanoseconds FillYield{std::chrono::microseconds(20)};
// One nap of that wait: a real sleep, so that a caller of lower priority
// gets the processor, and a short one, since once that caller runs the fill
// is a store away.
inline constexpr std::chrono::nanoseconds FillNap{std::chrono::microseconds(50)};

// ---------------------------------------------------------------------------
// The policies of the loop. A clock read costs about one pause, so one every
// 32 or 64 pauses keeps it to a few percent of the spin, and the spin outlasts
// its time by ClockEvery pauses and one backoff at the most (one to four
// microseconds where a pause takes 30 ns).
struct TSpinPolicy {
  unsigned Backoff;     // pause instructions between two polls at first
  unsigned MaxBackoff;  // ... doubling after each poll up to this many
  unsigned ClockEvery;  // pauses between two reads of the clock
  bool Yield;           // whether the processor is given away at each read
  bool OnOneProcessor;  // whether to poll with one processor too
};

// Keeps the processor and polls between single pauses: for a wait whose other
// side runs on another processor and answers within a fraction of a
// microsecond of its change.
inline constexpr TSpinPolicy KeepProcessor{
    .Backoff = 1, .MaxBackoff = 1, .ClockEvery = 32, .Yield = false, .OnOneProcessor = false};

// A lock word, polled by reading it and trying to take it only when it looks
// free: the pause between reads grows (up to 64 pauses) so that the pollers'
// reads stay off the holder's line, yet a lock left free is seen within a
// microsecond or two.
inline constexpr TSpinPolicy LockBackoff{
    .Backoff = 1, .MaxBackoff = 64, .ClockEvery = 64, .Yield = false, .OnOneProcessor = false};

// A lock that can only be tried, not read (std::mutex): two pauses between
// tries, so that the pollers take the lock's line from its holder at most
// every two pauses.
inline constexpr TSpinPolicy LockTries{
    .Backoff = 2, .MaxBackoff = 2, .ClockEvery = 64, .Yield = false, .OnOneProcessor = false};

// Gives the processor away between polls, with one processor too: for a wait
// on a thread that may need this very processor to run.
inline constexpr TSpinPolicy GiveProcessor{
    .Backoff = 0, .MaxBackoff = 0, .ClockEvery = 0, .Yield = true, .OnOneProcessor = true};

// ---------------------------------------------------------------------------
// The loop.

// Polls Done() as Policy says until it holds or Limit has passed, and returns
// Done()'s last value. Done() is called once first, whatever the policy; a
// policy that does not poll with one processor returns its value then.
template <TSpinPolicy Policy, class F>
bool SpinFor(F&& Done, std::chrono::nanoseconds Limit) {
  if (Done()) return true;
  if (!Policy.OnOneProcessor && !SpinningPays()) return false;
  const auto End = std::chrono::steady_clock::now() + Limit;
  unsigned Backoff = Policy.Backoff;
  unsigned Paused = 0;  // pauses since the clock was last read
  for (;;) {
    for (unsigned I = 0; I < Backoff; ++I) CpuRelax();
    Paused += Backoff;
    if constexpr (Policy.MaxBackoff > Policy.Backoff) {
      if (Backoff < Policy.MaxBackoff) Backoff *= 2;
    }
    if (Paused >= Policy.ClockEvery) {
      Paused = 0;
      if (std::chrono::steady_clock::now() >= End) return Done();
      if constexpr (Policy.Yield) std::this_thread::yield();
    }
    if (Done()) return true;
  }
}

// Polls Done() until it holds or Limit has passed, keeping the processor;
// returns Done()'s last value.
template <class F>
bool SpinUntil(F&& Done, std::chrono::nanoseconds Limit) {
  return SpinFor<KeepProcessor>(Done, Limit);
}

// Polls Done(), giving the processor away between polls, until it holds or
// Limit has passed; returns Done()'s last value.
template <class F>
bool YieldUntil(F&& Done, std::chrono::nanoseconds Limit) {
  return SpinFor<GiveProcessor>(Done, Limit);
}

}  // namespace simplethreads::platform::detail
