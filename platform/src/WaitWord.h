// SPDX-License-Identifier: MIT
// Sleeping until another thread changes a 32-bit atomic word: the one way the
// platform's own state machines (TEvent, the completion of a main-thread
// call) put a thread to sleep. Private to the platform's sources.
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
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "SystemWaitWord.h"
