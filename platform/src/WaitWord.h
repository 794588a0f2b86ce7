// SPDX-License-Identifier: MIT
// Sleeping until another thread changes a 32-bit atomic word. Private to the
// platform's sources.
//
// Who sleeps on it: the state machines whose object may be destroyed by the
// thread it wakes, as soon as that thread sees the change, which is what the
// address-only wake below allows: TEvent (except on Windows, where it is the
// kernel's event), TCompletion (the completion of a main-thread call) and the
// contended TCriticalSection.
//
// Who does not: the hand-over slot's caller (BasicHandOverSlot.h), when its
// call outlasts its poll, sleeps on a mutex and a condition variable of the
// slot's own. The slot lives as long as the process, so the main thread may
// touch them after the caller has gone, which an object that its waiter may
// destroy could not allow. The main thread's wait for a queued call
// (MainThread.cpp) waits in the queue's own monitor (Monitor.h: a std::mutex
// and its condition variable), as its condition is the queue; the monitor's
// mutex is the system's. The pause (Kernel.h) sleeps on the system's timers.
//
//   WaitWhileEqual(Word, Value): blocks while Word holds Value. It may return
//     spuriously: callers re-check the word in a loop.
//   WaitWhileEqualFor(Word, Value, Limit): the same for at most Limit (it may
//     return earlier).
//   WakeOne(&Word), WakeAll(&Word): wake one, or every, thread blocked on
//     Word. A waker changes the word first and then wakes: a thread that was
//     about to block on the old value either sees the new one or is woken.
//
// Lifetime: a wake uses only Word's address, never the memory behind it. So
// the waiter may see the change, return, and destroy the word before the
// waker's wake has run, or while it runs; at worst an unrelated waiter at the
// same address wakes spuriously and re-checks. A word must not be destroyed
// while a thread is blocked on it.
//
// Memory ordering: none of its own. The state machines order their data with
// the atomic operations they make on the word (acquire and release).
//
// Each system's implementation is a header SystemWaitWord.h in the folder of
// that system's files, which platform/CMakeLists.txt puts on the include path:
//   linux/    the kernel's futex calls on the word itself;
//   generic/  everywhere else, Windows included (where std::atomic::wait was
//             seen to hang under Wine): a mutex and a condition variable from
//             a table indexed by the word's address, which outlives every word.
//             A Linux build takes it too with SIMPLE_PORTABLE_WAIT_WORD, so
//             that the suite runs it natively; the platform's tests run both
//             against this contract whatever the build chose.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "SystemWaitWord.h"
