// SPDX-License-Identifier: MIT
// The wake event, the pointer list, the kernel calls and the text helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "Pump.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Kernel.h"
#include "simplethreads/platform/List.h"
#include "simplethreads/platform/Text.h"

using namespace simplethreads;
using namespace simplethreads::platform;
using testsupport::MsSince;

TEST(TEvent, IsManualResetAndPollsWithZeroTimeout) {
  TEvent Event;
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrTimeout);
  Event.SetEvent();
  // Stays signalled for every wait until reset.
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(Event.WaitFor(INFINITE_WAIT), TWaitResult::wrSignaled);
  Event.ResetEvent();
  EXPECT_EQ(Event.WaitFor(0), TWaitResult::wrTimeout);

  TEvent Initially(TEventState::Signaled);
  EXPECT_EQ(Initially.WaitFor(0), TWaitResult::wrSignaled);
}

TEST(TEvent, TimedWaitTimesOutNoSoonerThanAsked) {
  TEvent Event;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Event.WaitFor(30), TWaitResult::wrTimeout);
  EXPECT_GE(MsSince(Start), 30.0);
}

TEST(TEvent, SetFromAnotherThreadReleasesEveryWaiter) {
  TEvent Event, Ready1, Ready2;
  TWaitResult R1 = TWaitResult::wrError, R2 = TWaitResult::wrError;
  std::thread W1([&] {
    Ready1.SetEvent();
    R1 = Event.WaitFor(INFINITE_WAIT);
  });
  std::thread W2([&] {
    Ready2.SetEvent();
    R2 = Event.WaitFor(60000);
  });
  Ready1.WaitFor(INFINITE_WAIT);
  Ready2.WaitFor(INFINITE_WAIT);
  Event.SetEvent();
  W1.join();
  W2.join();
  EXPECT_EQ(R1, TWaitResult::wrSignaled);
  EXPECT_EQ(R2, TWaitResult::wrSignaled);
}

TEST(TList, KeepsOrderAndDeletesByIndex) {
  int A = 1, B = 2, C = 3, D = 4;
  TList List;
  EXPECT_EQ(List.Add(&A), 0u);
  EXPECT_EQ(List.Add(&B), 1u);
  List.Add(&C);
  List.Add(&D);
  List.Delete(0);  // front
  List.Delete(1);  // middle (C): later elements shift down
  ASSERT_EQ(List.Count(), 2u);
  EXPECT_EQ(List.Get(0), &B);
  EXPECT_EQ(List.Get(1), &D);
  EXPECT_THROW(List.Get(2), std::out_of_range);
  List.Clear();
  EXPECT_EQ(List.Count(), 0u);
}

TEST(Kernel, SleepLastsAtLeastItsTimeAndTheTickCounterFollows) {
#if defined(_WIN32)
  // The Windows tick counter moves in steps of the system timer (about
  // 15.6 ms), so a reading may lag the clock by up to a step at each end.
  constexpr std::uint32_t TickResolution = 32;
#else
  constexpr std::uint32_t TickResolution = 1;
#endif
  const std::uint32_t Tick = GetTickCount();
  const auto Start = std::chrono::steady_clock::now();
  Sleep(50);
  EXPECT_GE(MsSince(Start), 50.0);
  // Unsigned difference: correct across a wrap of the counter.
  EXPECT_GE(static_cast<std::uint32_t>(GetTickCount() - Tick), 50u - TickResolution);
}

TEST(Kernel, ComCallsSucceedAndBalance) {
  const HRESULT Result = CoInitialize();
  EXPECT_TRUE(Succeeded(Result));
  if (Succeeded(Result)) CoUninitialize();
}

namespace outer::inner {
struct TPlain {};
class TBase {
 public:
  virtual ~TBase() = default;
};
class TDerived : public TBase {};
template <class T>
struct TBox {};
}  // namespace outer::inner

TEST(ClassName, IsTheMostDerivedNameWithoutQualifiers) {
  struct TLocal {};
  const outer::inner::TDerived Derived;
  const outer::inner::TBase& AsBase = Derived;
  EXPECT_EQ(ClassName(outer::inner::TPlain{}), "TPlain");
  EXPECT_EQ(ClassName(AsBase), "TDerived");
  EXPECT_EQ(ClassName(TLocal{}), "TLocal");
  EXPECT_EQ(ClassName(outer::inner::TBox<outer::inner::TPlain>{}), "TBox<outer::inner::TPlain>");
}

TEST(Text, IntToStrAndExceptionMessage) {
  const struct {
    std::int32_t Value;
    const char* Text;
  } Cases[] = {{0, "0"},
               {5050, "5050"},
               {-1, "-1"},
               {std::numeric_limits<std::int32_t>::max(), "2147483647"},
               {std::numeric_limits<std::int32_t>::min(), "-2147483648"}};
  for (const auto& Case : Cases) EXPECT_EQ(IntToStr(Case.Value), Case.Text) << Case.Value;

  EXPECT_EQ(ExceptionMessage(std::runtime_error("boom")), "boom");
  EXPECT_EQ(ExceptionMessage(EInvalidCast()), "Invalid class typecast");
}
