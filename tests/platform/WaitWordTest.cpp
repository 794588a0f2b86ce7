// SPDX-License-Identifier: MIT
// The wait word's contract (WaitWord.h), run against every implementation this
// system can build, whichever one the platform library was built with: the
// futex on Linux, and the table of mutexes and condition variables that the
// other systems use.
//
// Both are compiled into this one file, each header inside a namespace of its
// own, so that their inline functions stay two different entities (neither is
// the platform library's). What the headers include is included first, out
// here, so that their own includes of it do nothing inside the wrappers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Asleep.h"
#include "Waits.h"
#include "simplethreads/platform/CacheLine.h"
#include "simplethreads/platform/Event.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace futexword {
#include "linux/SystemWaitWord.h"
}  // namespace futexword
#endif

namespace bucketword {
// The header names the cache-line constant from inside its namespace, which
// is this wrapper's now.
namespace simplethreads::platform {
using ::simplethreads::platform::CacheLineSize;
}  // namespace simplethreads::platform
#include "generic/SystemWaitWord.h"
}  // namespace bucketword

namespace {

using TWord = std::atomic<std::uint32_t>;
using testsupport::TWatchdog;

// One implementation's four functions, as a type for the typed tests.
template <void (*Wait)(TWord&, std::uint32_t),
          void (*WaitFor)(TWord&, std::uint32_t, std::chrono::nanoseconds), void (*One)(TWord*),
          void (*All)(TWord*)>
struct TWaitWordOf {
  static void WaitWhileEqual(TWord& Word, std::uint32_t Value) { Wait(Word, Value); }
  static void WaitWhileEqualFor(TWord& Word, std::uint32_t Value, std::chrono::nanoseconds Limit) {
    WaitFor(Word, Value, Limit);
  }
  static void WakeOne(TWord* Word) { One(Word); }
  static void WakeAll(TWord* Word) { All(Word); }
};

namespace bw = bucketword::simplethreads::platform::detail;
struct TBucketWaitWord
    : TWaitWordOf<&bw::WaitWhileEqual, &bw::WaitWhileEqualFor, &bw::WakeOne, &bw::WakeAll> {};
#if defined(__linux__)
namespace fw = futexword::simplethreads::platform::detail;
struct TFutexWaitWord
    : TWaitWordOf<&fw::WaitWhileEqual, &fw::WaitWhileEqualFor, &fw::WakeOne, &fw::WakeAll> {};
using TWaitWords = testing::Types<TFutexWaitWord, TBucketWaitWord>;
#else
using TWaitWords = testing::Types<TBucketWaitWord>;
#endif

struct TWaitWordName {
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, TBucketWaitWord> ? "Buckets" : "Futex";
  }
};

template <class T>
class WaitWord : public testing::Test {};
TYPED_TEST_SUITE(WaitWord, TWaitWords, TWaitWordName);

// How a waiter waits, and how it is woken.
enum class TWaitKind { Untimed, TimedForAnHour };
enum class TWakeKind { One, All };

// Blocks until Word no longer holds Value, as the platform's callers do:
// every return, spurious or not, is followed by a look at the word.
template <class W>
void WaitUntilChanged(TWord& Word, std::uint32_t Value, TWaitKind Kind) {
  while (Word.load() == Value) {
    if (Kind == TWaitKind::Untimed) {
      W::WaitWhileEqual(Word, Value);
    } else {
      W::WaitWhileEqualFor(Word, Value, std::chrono::hours(1));
    }
  }
}

template <class W>
void Wake(TWord* Word, TWakeKind Kind) {
  if (Kind == TWakeKind::One) {
    W::WakeOne(Word);
  } else {
    W::WakeAll(Word);
  }
}

TYPED_TEST(WaitWord, DoesNotBlockOnAWordThatNoLongerHoldsTheValue) {
  TWord Word{1};
  TWatchdog Guard("a wait on a word holding another value than the one given never returned");
  TypeParam::WaitWhileEqual(Word, 0);
  TypeParam::WaitWhileEqualFor(Word, 0, std::chrono::hours(1));
}

// The waiter is known to be asleep before the word changes, so only the wake
// can bring it back: the change alone is not seen by a thread that sleeps.
TYPED_TEST(WaitWord, AWaiterAsleepOnTheWordReturnsOnceItChangesAndIsWoken) {
  const struct {
    TWaitKind Wait;
    TWakeKind Wake;
    const char* Name;
  } Cases[] = {
      {TWaitKind::Untimed, TWakeKind::One, "WaitWhileEqual, WakeOne"},
      {TWaitKind::Untimed, TWakeKind::All, "WaitWhileEqual, WakeAll"},
      {TWaitKind::TimedForAnHour, TWakeKind::One, "WaitWhileEqualFor an hour, WakeOne"},
      {TWaitKind::TimedForAnHour, TWakeKind::All, "WaitWhileEqualFor an hour, WakeAll"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWord Word{0};
    platformtest::TWaiter Waiter;
    std::atomic<bool> Returned{false};
    std::thread Thread([&] {
      Waiter.AboutToWait();
      WaitUntilChanged<TypeParam>(Word, 0, Case.Wait);
      Returned.store(true);
    });
    EXPECT_TRUE(Waiter.Asleep()) << "the waiter was never seen asleep on the word";
    EXPECT_FALSE(Returned.load()) << "the wait returned while the word still held its value";
    Word.store(1);
    Wake<TypeParam>(&Word, Case.Wake);
    TWatchdog Guard("a waiter asleep on the word never returned once it changed and was woken");
    Thread.join();
  }
}

TYPED_TEST(WaitWord, WakeOneWakesAWaiterAndWakeAllEveryOneLeft) {
  constexpr int Waiters = 4;
  TWord Word{0};
  platformtest::TWaiter Waiting[Waiters];
  std::atomic<int> Returned{0};
  std::vector<std::thread> Threads;
  for (int I = 0; I < Waiters; ++I) {
    Threads.emplace_back([&, I] {
      Waiting[I].AboutToWait();
      WaitUntilChanged<TypeParam>(Word, 0, TWaitKind::Untimed);
      ++Returned;
    });
  }
  for (auto& W : Waiting) EXPECT_TRUE(W.Asleep()) << "a waiter was never seen asleep on the word";
  Word.store(1);
  TypeParam::WakeOne(&Word);
  EXPECT_TRUE(testsupport::Eventually([&] { return Returned.load() >= 1; }))
      << "no waiter returned after the word changed and WakeOne";
  TypeParam::WakeAll(&Word);
  EXPECT_TRUE(testsupport::Eventually([&] { return Returned.load() == Waiters; }))
      << "only " << Returned.load() << " of " << Waiters << " waiters returned after WakeAll";
  // A failure above leaves waiters blocked: wake them so that the joins end.
  TypeParam::WakeAll(&Word);
  TWatchdog Guard("a waiter never returned after WakeAll");
  for (auto& T : Threads) T.join();
}

// The bound is all that the timed wait promises: it may return earlier.
TYPED_TEST(WaitWord, TheTimedWaitReturnsWithinItsLimitWithTheWordUnchanged) {
  using std::chrono::nanoseconds;
  for (const nanoseconds Limit :
       {nanoseconds(0), nanoseconds(1'000'000), nanoseconds(20'000'000)}) {
    SCOPED_TRACE(std::to_string(Limit.count()) + " ns");
    TWord Word{7};
    TWatchdog Guard("a timed wait on a word nobody changed outlasted its limit by seconds");
    TypeParam::WaitWhileEqualFor(Word, 7, Limit);
  }
}

// Two threads hand a count back and forth, each sleeping until the other has
// moved it on: every round is a change that may land while the other thread
// is between its look at the word and its sleep, where a waker that did not
// order its wake after that look would leave it asleep for good.
TYPED_TEST(WaitWord, NoWakeIsLostWhenTheWordChangesAsTheWaiterBlocks) {
  constexpr std::uint32_t Rounds = 5000;
  TWord Word{0};
  TWatchdog Guard("a wake was lost: two threads sleeping in turn on one word stopped");
  std::thread Echo([&] {
    for (std::uint32_t R = 0; R < Rounds; ++R) {
      WaitUntilChanged<TypeParam>(Word, 2 * R, TWaitKind::Untimed);
      Word.store(2 * R + 2);
      Wake<TypeParam>(&Word, R % 2 == 0 ? TWakeKind::One : TWakeKind::All);
    }
  });
  for (std::uint32_t R = 0; R < Rounds; ++R) {
    Word.store(2 * R + 1);
    Wake<TypeParam>(&Word, R % 2 == 0 ? TWakeKind::All : TWakeKind::One);
    WaitUntilChanged<TypeParam>(Word, 2 * R + 1, TWaitKind::Untimed);
  }
  Echo.join();
  EXPECT_EQ(Word.load(), 2 * Rounds);
}

// The table's side of that race, played step by step, which the ping-pong
// above meets only now and then: the test's thread stands for a waiter that
// has looked at the word under its bucket's mutex and is about to sleep. A
// waker that changes the word then must not finish its wake before that
// waiter sleeps (it waits for the mutex), and its wake must reach it.
TEST(BucketWaitWord, AWakeWaitsForAWaiterBetweenItsLookAndItsSleep) {
  TWord Word{0};
  bw::TWaitBucket& Bucket = bw::WaitBucketOf(&Word);
  std::unique_lock<std::mutex> Looked(Bucket.Mutex);
  platformtest::TWaiter Waker;
  std::atomic<bool> Woke{false};
  std::thread Thread([&] {
    Word.store(1);
    Waker.AboutToWait();
    bw::WakeAll(&Word);
    Woke.store(true);
  });
  EXPECT_TRUE(Waker.Asleep()) << "the waker was never seen waiting for the bucket's mutex";
  EXPECT_FALSE(Woke.load())
      << "the wake finished while a waiter was between its look at the word and its sleep";
  // The waiter sleeps now, leaving the mutex in the same step.
  EXPECT_TRUE(Bucket.Cond.wait_for(Looked, testsupport::WaitBound) == std::cv_status::no_timeout)
      << "the wake never reached the waiter that slept after its look";
  Looked.unlock();
  TWatchdog Guard("the waker never returned from its wake");
  Thread.join();
}

// The waiter frees the word as soon as it sees the change; the waker's wake
// then runs on freed memory, and must not touch it (AddressSanitizer reports
// a wake that reads or writes the word).
TYPED_TEST(WaitWord, AWakeAfterTheWordIsFreedIsHarmless) {
  TWatchdog Guard("a waiter never saw the change of a word it was to free");
  {
    // Freed before the wake starts: the waiter sees the change in its own
    // time, by polling with a short timed wait.
    auto* Word = new TWord{0};
    simplethreads::platform::TEvent Freed;
    std::thread Waiter([&] {
      while (Word->load() == 0) {
        TypeParam::WaitWhileEqualFor(*Word, 0, std::chrono::milliseconds(1));
      }
      delete Word;
      Freed.SetEvent();
    });
    Word->store(1);
    EXPECT_TRUE(testsupport::Signalled(Freed)) << "the waiter never freed the word";
    TypeParam::WakeOne(Word);
    TypeParam::WakeAll(Word);
    Waiter.join();
  }
  {
    // Freed while the wake runs: a waiter asleep on each of many words frees
    // it the moment it returns.
    constexpr int Rounds = 500;
    std::atomic<TWord*> Published{nullptr};
    std::thread Waiter([&] {
      for (int R = 0; R < Rounds; ++R) {
        auto* Word = new TWord{0};
        Published.store(Word);
        WaitUntilChanged<TypeParam>(*Word, 0, TWaitKind::Untimed);
        delete Word;
      }
    });
    for (int R = 0; R < Rounds; ++R) {
      TWord* Word;
      while ((Word = Published.exchange(nullptr)) == nullptr) {
        std::this_thread::yield();
      }
      Word->store(1);
      Wake<TypeParam>(Word, R % 2 == 0 ? TWakeKind::One : TWakeKind::All);
    }
    Waiter.join();
  }
}

}  // namespace
