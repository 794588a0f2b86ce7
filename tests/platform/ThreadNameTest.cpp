// SPDX-License-Identifier: MIT
// Thread names: the default (the class name), a chosen name, and what the
// system shows for them.
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>

#include "ThreadName.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Thread.h"

using namespace simplethreads;
using namespace simplethreads::platform;
using testsupport::TSystemThreadName;

namespace {

// Captures its own system name from its body, then stays alive until
// released, so that the name can be read from outside while it runs.
class TNameProbe : public TThread {
 public:
  TSystemThreadName FSeen;
  TEvent FCaptured;
  TEvent FRelease;

  // Waits (bounded) for the body to have captured its name.
  bool WaitCaptured() { return FCaptured.WaitFor(30000) == TWaitResult::wrSignaled; }

 protected:
  void Execute() override {
    FSeen.Capture();
    FCaptured.SetEvent();
    FRelease.WaitFor(30000);
  }
  void BeforeDestruction() override { FRelease.SetEvent(); }
};

class TRenamedInItsConstructor final : public TNameProbe {
 public:
  TRenamedInItsConstructor() { SetName("Renamed"); }
};

class TDefaultNamed final : public TNameProbe {};

// Names itself after the start: refused.
class TLateNamer final : public TThread {
 public:
  TEvent FDone;
  bool FRefused = false;  // written by the body before FDone is set

 private:
  void Execute() override {
    try {
      SetName("Late");
    } catch (const std::logic_error&) {
      FRefused = true;
    }
    FDone.SetEvent();
  }
};

struct TNameCase {
  const char* Title;
  TOwnedThread<TNameProbe> (*Make)();
  std::string Name;   // Name()
  std::string Shown;  // what the system shows (Linux keeps 15 bytes)
};

void PrintTo(const TNameCase& Case, std::ostream* Out) { *Out << Case.Title; }

class ThreadName : public testing::TestWithParam<TNameCase> {};

TEST_P(ThreadName, IsTheOneTheSystemShowsWhileTheThreadRuns) {
  const TNameCase& Case = GetParam();
  auto Thread = Case.Make();
  EXPECT_EQ(Thread->Name(), Case.Name);
  ASSERT_TRUE(Thread->WaitCaptured()) << "the thread's body never ran";
  const auto Seen = Thread->FSeen.Seen();
  if (!Seen) GTEST_SKIP() << Thread->FSeen.Why();
#if defined(__linux__)
  EXPECT_EQ(*Seen, Case.Shown);
#else
  EXPECT_EQ(*Seen, Case.Name);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadName,
    testing::Values(
        TNameCase{"the class name by default",
                  [] { return TOwnedThread<TNameProbe>(MakeThread<TDefaultNamed>()); },
                  "TDefaultNamed", "TDefaultNamed"},
        TNameCase{"chosen by a constructor of the chain",
                  [] { return TOwnedThread<TNameProbe>(MakeThread<TRenamedInItsConstructor>()); },
                  "Renamed", "Renamed"},
        TNameCase{"chosen by the owner, over the constructor's",
                  [] {
                    return TOwnedThread<TNameProbe>(
                        MakeNamedThread<TRenamedInItsConstructor>("Owner's choice"));
                  },
                  "Owner's choice", "Owner's choice"},
        TNameCase{"longer than Linux keeps",
                  [] {
                    return TOwnedThread<TNameProbe>(
                        MakeNamedThread<TDefaultNamed>("A rather long thread name"));
                  },
                  "A rather long thread name", "A rather long t"}),
    [](const testing::TestParamInfo<TNameCase>& Info) {
      std::string Id;
      for (const char* C = Info.param.Title; *C; ++C)
        if (std::isalnum(static_cast<unsigned char>(*C))) Id += *C;
      return Id;
    });

#if defined(__linux__)
// Linux keeps 15 bytes; here the 15th is the first half of a two-byte
// character, which is left out whole.
TEST(ThreadNameOnLinux, ALongNameIsCutBeforeACharacterThatWouldNotFitWhole) {
  auto Thread = MakeNamedThread<TDefaultNamed>("ThreadNumber12\xC3\xA9");
  ASSERT_TRUE(Thread->WaitCaptured()) << "the thread's body never ran";
  EXPECT_EQ(Thread->FSeen.Seen(), "ThreadNumber12");
}
#endif

TEST(ThreadNameAfterStart, CannotBeChanged) {
  auto Thread = MakeThread<TLateNamer>();
  ASSERT_EQ(Thread->FDone.WaitFor(30000), TWaitResult::wrSignaled) << "the body never ran";
  EXPECT_TRUE(Thread->FRefused);
  EXPECT_EQ(Thread->Name(), "TLateNamer");
}

}  // namespace
