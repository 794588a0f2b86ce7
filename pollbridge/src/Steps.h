// SPDX-License-Identifier: MIT
// The steps of the descriptor bridge that are the same on every system. Each
// system's file (linux/, generic/, win32/, chosen in the CMakeLists) makes,
// clears and closes its own wake object and calls these around it. Main
// thread only, as the bridge.
#pragma once

#include <functional>

namespace simplethreads::pollbridge {

// Throws std::logic_error unless the calling thread is the platform's main
// thread.
void RequireMainThread();

// Makes Hook the wake hook on Owner's behalf (platform::InstallMainThreadWakeHook).
// If that throws, first calls Undo, which releases the wake object: the
// constructor that calls this has made it, and its destructor will not run.
void InstallHookOrUndo(const void* Owner, std::function<void()> Hook,
                       const std::function<void()>& Undo);

// Runs the main-thread calls queued now (platform::CheckSynchronize), once
// the caller has cleared the readiness. That order matters: a wake-up sent
// while they run (the platform's hook, called for a call queued meanwhile or
// for the calls a pass leaves) must survive until the loop's next wait.
// Cleared after the calls, it would be lost, and with it every call behind
// it, since the platform does not call the hook again while a wake-up is
// pending.
void RunCallsAfterClearing();

}  // namespace simplethreads::pollbridge
