// SPDX-License-Identifier: MIT
// COM on worker threads, with the real COM library: a thread made with COM
// initialisation has a single-threaded apartment from before its first wait
// until after its loop, and none once it has ended; a thread made without it
// has no COM at any point.
//
// The probe asks COM the question directly: CoInitialize on a thread whose
// apartment is already set up returns S_FALSE, on a thread without one S_OK.
// Either way the probe balances its own call at once, so it leaves the
// thread's COM state as it found it.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <memory>

#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/platform/Event.h"
#include "simplethreads/platform/Thread.h"

using namespace simplethreads;

namespace {

constexpr std::uint32_t WaitMs = 30000;  // only keeps a failing test from hanging

HRESULT ProbeCom() {
  const HRESULT Result = ::CoInitialize(nullptr);
  if (SUCCEEDED(Result)) ::CoUninitialize();
  return Result;
}

// What the probe saw at each stage of one worker's life. Written on the
// worker, read by the test after the matching event or after the join.
struct TComLog {
  std::atomic<HRESULT> BeforeLoop{E_FAIL};
  std::atomic<HRESULT> InJob{E_FAIL};
  std::atomic<HRESULT> AfterLoop{E_FAIL};
  std::atomic<HRESULT> AtThreadExit{E_FAIL};
  std::atomic<bool> ExitProbeEntered{false};
  platform::TEvent JobDone;
  platform::TEvent ThreadExited;
};

// Probes COM once more as the thread that armed it ends. A fiber-local slot's
// callback runs on the ending thread after its start routine has returned
// (so after the worker's own CoUninitialize) and outside the loader lock, so
// COM may be called there. (C++ thread_local destructors are no substitute
// with this toolchain: under Wine, now and then they never run, or a COM call
// made from them never returns.)
struct TExitProbe {
  std::shared_ptr<TComLog> Log;

  static void NTAPI Run(void* Probe) {
    const std::unique_ptr<TExitProbe> Self(static_cast<TExitProbe*>(Probe));
    Self->Log->ExitProbeEntered = true;
    Self->Log->AtThreadExit = ProbeCom();
    Self->Log->ThreadExited.SetEvent();
  }
};
const DWORD ExitProbeSlot = ::FlsAlloc(&TExitProbe::Run);

// A worker that probes COM in its hooks and arms the exit probe.
class TComProbeThread final : public TSimpleThread {
 public:
  TComProbeThread(bool AInitCOM, std::shared_ptr<TComLog> Log)
      : TSimpleThread(AInitCOM), FLog(std::move(Log)) {}

 private:
  ~TComProbeThread() override = default;
  void DoBeforeLoop() override {
    ::FlsSetValue(ExitProbeSlot, new TExitProbe{FLog});
    FLog->BeforeLoop = ProbeCom();
  }
  void DoAfterLoop() override { FLog->AfterLoop = ProbeCom(); }

  const std::shared_ptr<TComLog> FLog;  // set at construction, then read-only
};

// Runs one worker through its life: one job that probes COM (and, if asked,
// leaves one extra CoInitialize unbalanced), then destruction.
std::shared_ptr<TComLog> RunWorker(bool AInitCOM, bool LeaveOneInitialisation = false) {
  EXPECT_NE(ExitProbeSlot, FLS_OUT_OF_INDEXES);
  auto Log = std::make_shared<TComLog>();
  auto Thread = platform::MakeThread<TComProbeThread>(AInitCOM, Log);
  Thread->PostJob([Log, LeaveOneInitialisation] {
    Log->InJob = ProbeCom();
    if (LeaveOneInitialisation) (void)::CoInitialize(nullptr);
    Log->JobDone.SetEvent();
  });
  EXPECT_EQ(Log->JobDone.WaitFor(WaitMs), platform::TWaitResult::wrSignaled);
  Thread.reset();
  EXPECT_EQ(Log->ThreadExited.WaitFor(WaitMs), platform::TWaitResult::wrSignaled)
      << (Log->ExitProbeEntered ? "the exit probe hangs" : "the exit probe never ran");
  return Log;
}

TEST(WorkerCom, WithInitCOMTheThreadHasAnApartmentForItsWholeLifeAndNoneAfter) {
  const auto Log = RunWorker(true);
  EXPECT_EQ(Log->BeforeLoop, S_FALSE);
  EXPECT_EQ(Log->InJob, S_FALSE);
  EXPECT_EQ(Log->AfterLoop, S_FALSE);
  // The worker's own CoUninitialize has run: nothing is left on the thread.
  EXPECT_EQ(Log->AtThreadExit, S_OK);
}

TEST(WorkerCom, WithoutInitCOMTheThreadNeverHasCom) {
  const auto Log = RunWorker(false);
  EXPECT_EQ(Log->BeforeLoop, S_OK);
  EXPECT_EQ(Log->InJob, S_OK);
  EXPECT_EQ(Log->AfterLoop, S_OK);
  EXPECT_EQ(Log->AtThreadExit, S_OK);
}

// The exit probe can tell a thread that ends with COM still initialised: a
// job that leaves one CoInitialize of its own unbalanced is still seen there
// after the worker has undone its own.
TEST(WorkerCom, TheExitProbeSeesComLeftInitialised) {
  const auto Log = RunWorker(true, /*LeaveOneInitialisation=*/true);
  EXPECT_EQ(Log->InJob, S_FALSE);
  EXPECT_EQ(Log->AfterLoop, S_FALSE);
  EXPECT_EQ(Log->AtThreadExit, S_FALSE);
}

// COM initialisation belongs to the worker: the thread that creates and
// destroys it keeps its own state.
TEST(WorkerCom, TheOwnersThreadIsLeftAlone) {
  ASSERT_EQ(ProbeCom(), S_OK);
  (void)RunWorker(true);
  EXPECT_EQ(ProbeCom(), S_OK);
}

}  // namespace
