// SPDX-License-Identifier: MIT
/// \file
/// The main thread and calls synchronised onto it.
///
/// One thread is the main thread: the one that called SetMainThread. GUI objects
/// belong to it. Any thread may hand it a job with Synchronize and block until
/// the job has run there. The main thread runs queued jobs when it pumps:
///   - from its event loop, which registers a wake hook and calls
///     CheckSynchronize each time the hook fires;
///   - inside PumpUntil, and so inside a thread join on the main thread
///     (TThread::WaitFor), so that a worker handing work to the main thread and
///     the main thread waiting for that worker never deadlock.
///
/// Jobs run one at a time in the order they were queued. Each is taken off the
/// queue only when it is about to run, so a job that itself waits in a join
/// still runs the jobs queued behind it.
///
/// \par Memory ordering
/// What the caller did before Synchronize is visible to the job, and what the
/// job did is visible to the caller after Synchronize returns.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include "simplethreads/platform/Export.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace simplethreads::platform {

/// Makes the calling thread the main thread. Call it once, before any other
/// thread calls Synchronize; calling it again moves the role (tests do so).
SIMPLETHREADS_PLATFORM_API void SetMainThread();
/// Any thread. Whether the calling thread is the main thread.
SIMPLETHREADS_PLATFORM_API bool IsMainThread();
/// Any thread. Whether a main thread has been set (and not cleared since).
SIMPLETHREADS_PLATFORM_API bool HasMainThread();
/// Main thread only (throws std::logic_error elsewhere). Leaves the process
/// without a main thread, as before the first SetMainThread: Synchronize then
/// throws until a thread is made the main thread again. Only for a thread that
/// took the role for a while (a test loop) and gives it back; no call may be
/// queued or under way, since none would ever run.
SIMPLETHREADS_PLATFORM_API void ClearMainThread();

/// Any thread. On the main thread: runs Job at once. Elsewhere: queues Job,
/// wakes the main thread and blocks until the main thread has run it. An
/// exception that Job throws is caught on the main thread and rethrown here.
/// Blocks for ever if the main thread never pumps again; throws
/// std::logic_error if no main thread has been set.
SIMPLETHREADS_PLATFORM_API void Synchronize(const std::function<void()>& Job);
/// As Synchronize, with a promise: AnotherFollows says that the caller will make
/// its next call as soon as this one returns. The main thread, having run Job,
/// then polls briefly for that call (a few microseconds, bounded, adaptive;
/// never on one processor) and runs it in the same pass of CheckSynchronize, up
/// to half a millisecond of calls per pass; so a caller that delivers a stream
/// of calls has them served without either thread sleeping between them. While
/// the main thread polls, any caller's call is handed over through one atomic
/// slot rather than the locked queue (neither side takes the queue's lock or
/// calls the hook, and nobody sleeps unless the call outlasts its caller's
/// short poll); a call that finds the main thread not polling is queued. A
/// broken promise costs the main thread that one bounded poll.
SIMPLETHREADS_PLATFORM_API void Synchronize(const std::function<void()>& Job, bool AnotherFollows);
/// As Synchronize(Job, AnotherFollows), for a plain function and its argument:
/// runs Call(Data) on the main thread. A call handed over through the slot
/// is neither copied nor allocated: it travels whole in the slot's own cache
/// line, so that a stream of such calls costs one line passed each way per
/// call. (A queued call takes a place in the call queue, as any other.)
SIMPLETHREADS_PLATFORM_API void Synchronize(void (*Call)(void*), void* Data,
                                            bool AnotherFollows = false);

/// Main thread only. Registers the hook that wakes the main thread's event loop
/// when a job is queued; an empty function removes it. The hook runs on the
/// queueing thread, after its job is queued and outside the queue's lock (so a
/// main thread it wakes never waits for that lock), and may run on several
/// threads at once; it must only post a wake-up (never wait). Once this call
/// returns, the previous hook is never called again (it waits for a call of
/// it still running). If jobs are already waiting, the new hook is called at
/// once. A hook that throws from Synchronize makes that call fail without
/// being run, unless the main thread has taken it meanwhile: then it runs and
/// the call returns as usual.
SIMPLETHREADS_PLATFORM_API void SetMainThreadWakeHook(std::function<void()> Hook);
/// Main thread only. A copy of the hook registered now (empty if none), so that
/// whoever replaces it for a while can put it back.
SIMPLETHREADS_PLATFORM_API std::function<void()> MainThreadWakeHook();

/// Main thread only. Runs the jobs that were queued when it was called, one at
/// a time, and not those queued while it runs (it does not chase an ever
/// growing tail; it calls the wake hook again if jobs remain), except the calls
/// announced with AnotherFollows, which it chases for half a millisecond per
/// pass (a call still running then may let one more through) before it
/// returns to the event loop (calling the hook, so that the loop comes back
/// for them). If none is queued, waits up to
/// TimeoutMs for the first and runs it. Returns whether any job
/// ran.
SIMPLETHREADS_PLATFORM_API bool CheckSynchronize(std::uint32_t TimeoutMs = 0);

/// Waits until Done() returns true. On the main thread it runs queued jobs
/// while it waits; elsewhere it only waits. Done is evaluated with the queue's
/// lock held, so it must be cheap and must not call into this module; whoever
/// makes it true must call NotifyMainThread afterwards.
SIMPLETHREADS_PLATFORM_API void PumpUntil(const std::function<bool()>& Done);

/// Any thread. How many calls are queued for the main thread right now; a
/// snapshot, for diagnostics and tests.
SIMPLETHREADS_PLATFORM_API std::size_t QueuedMainThreadCalls();
/// Any thread. How many calls the main thread has run that were handed over
/// through the slot (since the process began); for diagnostics and tests.
SIMPLETHREADS_PLATFORM_API std::size_t HandedOverMainThreadCalls();
/// Main thread only. How many calls CheckSynchronize has run, queued and handed
/// over alike (since the process began): the difference across a pass is what
/// the pass ran.
SIMPLETHREADS_PLATFORM_API std::size_t MainThreadCallsRun();

/// Any thread. Wakes a thread waiting in PumpUntil (or CheckSynchronize) so that
/// it evaluates its condition again.
SIMPLETHREADS_PLATFORM_API void NotifyMainThread();

}  // namespace simplethreads::platform
