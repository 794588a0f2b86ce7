// SPDX-License-Identifier: MIT
// The wait word on Linux: the kernel's futex calls on the word itself (the
// contract is in WaitWord.h). FUTEX_WAIT blocks only if the word still holds
// the value when the kernel looks, under the kernel's lock for that address,
// so a change followed by FUTEX_WAKE is never missed; FUTEX_WAKE only looks up
// the address's waiters and never reads the word.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>

namespace simplethreads::platform::detail {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex calls take the atomic's address as a plain 32-bit word");

inline void WaitWhileEqual(std::atomic<std::uint32_t>& Word, std::uint32_t Value) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Value, nullptr,
            nullptr, 0);
}

inline void WaitWhileEqualFor(std::atomic<std::uint32_t>& Word, std::uint32_t Value,
                              std::chrono::nanoseconds Limit) {
  const auto Ns = Limit.count();
  timespec Relative{};
  Relative.tv_sec = static_cast<time_t>(Ns / 1000000000);
  Relative.tv_nsec = static_cast<long>(Ns % 1000000000);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&Word), FUTEX_WAIT_PRIVATE, Value,
            &Relative, nullptr, 0);
}

inline void WakeWaiters(std::atomic<std::uint32_t>* Word, int Count) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(Word), FUTEX_WAKE_PRIVATE, Count, nullptr,
            nullptr, 0);
}

inline void WakeOne(std::atomic<std::uint32_t>* Word) { WakeWaiters(Word, 1); }

inline void WakeAll(std::atomic<std::uint32_t>* Word) { WakeWaiters(Word, INT_MAX); }

}  // namespace simplethreads::platform::detail
