// SPDX-License-Identifier: MIT
// Shutdown during work. A test manager is started with a random count and
// destroyed on the main thread after a random delay, often in the middle of
// its summation. Its outcome (if the run began at all) must be srDone or
// srStopped, and both of its deliveries (message, then enable request) must
// have reached their targets before the manager's destruction returns. Every
// target stays allocated for the whole campaign and is marked dead once its
// manager is gone, so an action that arrives later is caught.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Pump.h"
#include "StressSupport.h"
#include "Waits.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/testing/uTestLoop.h"
#include "summation/uTestMgt.h"

using namespace simplethreads;

// This campaign's controls: each target has its own, whose address is all
// that counts; the manager only stores and hands back pointers to them.
struct TControl {};

namespace {

// Counts every action that reaches a dead target, across all rounds.
std::atomic<long> LateActions{0};

// What the window would be: receives one manager's deliveries. Main thread
// only.
struct TTarget {
  bool Alive = true;
  std::vector<std::string> Messages;
  int Enables = 0;
  bool EnableBeforeMessage = false;
  bool OffMainThread = false;
  bool WrongControl = false;

  TControl OwnControl;
  TControl* AsControl() { return &OwnControl; }

  void OnMessage(const std::string& Msg) {
    if (!Alive) LateActions.fetch_add(1);
    if (!platform::IsMainThread()) OffMainThread = true;
    Messages.push_back(Msg);
  }
  void OnEnable(TControl* Control, bool Enabled) {
    if (!Alive) LateActions.fetch_add(1);
    if (!platform::IsMainThread()) OffMainThread = true;
    if (Control != AsControl() || !Enabled) WrongControl = true;
    if (Messages.empty()) EnableBeforeMessage = true;
    ++Enables;
  }
};

}  // namespace

TEST(ShutdownStress, ManagerDestroyedDuringWork) {
  // Not scaled for sanitizers: the rounds are bound by their deliberate
  // delays, which cost the same there, and this is the campaign that shows
  // shutdown faults.
  const int Rounds = stress::ScaledOnRequest(300, 10);
  const std::uint32_t Seed = stress::Seed();
  stress::Report("shutdown: build %s, seed %u, %d rounds, counts 1..30, delays 0..150 ms",
                 stress::BuildKind(), Seed, Rounds);
  {
    TSimpleUIScope Scope;
    TTestLoop Loop;  // runs the deliveries
    stress::TRandom Random(Seed);
    std::vector<std::unique_ptr<TTarget>> Targets;  // kept to the end: traps for late actions
    long Done = 0, Stopped = 0, NotStarted = 0, Faults = 0;
    const auto Start = std::chrono::steady_clock::now();

    for (int Round = 0; Round < Rounds; ++Round) {
      const int Count = Random.Between(1, 30);
      const int DelayMs = Random.Between(0, 150);
      Targets.push_back(std::make_unique<TTarget>());
      TTarget* Target = Targets.back().get();

      auto Mgt = std::make_unique<TTestMgt>();
      Mgt->SetOnMessage([Target](const std::string& Msg) { Target->OnMessage(Msg); });
      Mgt->SetOnEnable(
          [Target](TControl* Control, bool Enabled) { Target->OnEnable(Control, Enabled); });
      Mgt->SetControl(Target->AsControl());
      Mgt->SetCount(Count);
      Mgt->Start();
      // The delay is the scenario: the main thread keeps pumping meanwhile,
      // so some outcomes arrive before the destruction and some during it.
      Loop.RunUntil([] { return false; }, std::chrono::milliseconds(DelayMs));
      {
        testsupport::TWatchdog Guard("destroying a manager never returned");
        Mgt.reset();
      }
      Target->Alive = false;

      const std::string DoneText = "Sum:" + std::to_string(Count * (Count + 1) / 2);
      auto Fault = [&](const std::string& What) {
        if (++Faults <= 10) {
          ADD_FAILURE() << "round " << Round << " (count " << Count << ", delay " << DelayMs
                        << " ms): " << What;
        }
      };
      if (Target->OffMainThread) Fault("delivered off the main thread");
      if (Target->WrongControl) Fault("enable request for the wrong control");
      if (Target->Messages.empty() && Target->Enables == 0) {
        ++NotStarted;  // destroyed before the worker took the job: no run, no outcome
      } else if (Target->Messages.size() != 1 || Target->Enables != 1 ||
                 Target->EnableBeforeMessage) {
        Fault("expected one message then one enable request, got " +
              std::to_string(Target->Messages.size()) + " messages and " +
              std::to_string(Target->Enables) + " enable requests");
      } else if (Target->Messages[0] == DoneText) {
        ++Done;
      } else if (Target->Messages[0] == "Stop") {
        ++Stopped;
      } else {
        Fault("outcome neither srDone nor srStopped: \"" + Target->Messages[0] + "\"");
      }
    }
    {
      testsupport::TWatchdog Guard("the last flush never returned");
      TSimpleUI::Flush();  // anything still on its way would reach a dead target now
    }
    const double Ms = testsupport::MsSince(Start);
    stress::Report("shutdown: %d rounds in %.0f ms: srDone %ld, srStopped %ld, not started %ld",
                   Rounds, Ms, Done, Stopped, NotStarted);
    EXPECT_EQ(Faults, 0);
    EXPECT_EQ(LateActions.load(), 0) << "actions reached a destroyed manager's target";
    EXPECT_EQ(Done + Stopped + NotStarted, Rounds);
  }
  stress::ExpectNoLeaks();
}
