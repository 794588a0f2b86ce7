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
/// \par The wake hook
/// An event loop learns that calls wait through its wake hook (registered
/// with TWakeHookScope, InstallMainThreadWakeHook or SetMainThreadWakeHook),
/// which only signals the loop; the loop then clears its signal and calls
/// CheckSynchronize, in that order (cleared afterwards, a signal sent during
/// the pass would be lost, and with it the calls behind it). The rules that
/// every bridge relies on:
///   - A wake-up is pending from the moment the hook is called until a pass
///     of CheckSynchronize finds the queue empty (a join's PumpUntil leaves
///     it as it is), or the hook fails. A caller that queues while one is
///     pending does not call the hook: the loop is on its way. A caller that
///     queues while none is pending marks one pending and calls the hook.
///   - A caller calls it after its call is queued and after it has left the
///     queue's lock, so several callers may run it at once (one sent the
///     wake-up that a pass has consumed since, the next one the following).
///   - The main thread calls it with the queue's lock held: at the end of a
///     pass that leaves calls queued (only those queued when it began run,
///     and announced calls are chased for half a millisecond), with the
///     wake-up left pending, so the loop is signalled while its previous
///     signal may still be set; and when a hook becomes current while calls
///     wait. So a hook must never call into this module, and it must never
///     wait: it posts, sets or writes a signal that tolerates being set
///     twice.
///   - A hook that throws sent no wake-up: nothing is left pending. Thrown
///     in a caller, its call fails without being run (unless the main thread
///     has taken it meanwhile: then it runs and returns as usual); if calls
///     queued behind it, the caller calls the hook again for them, and if
///     that fails too, they fail with the same exception. Thrown on the main
///     thread, it leaves the function that called it (CheckSynchronize,
///     SetMainThreadWakeHook, InstallMainThreadWakeHook; the removal drops
///     it), and the calls left wait for the next call that queues.
///   - Once the call that replaces or removes a hook returns, the old one is
///     never called again: the replacement waits for a call of it still
///     running.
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
#include <utility>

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
/// then polls briefly for that call (never on one processor) and runs it in
/// the same pass of CheckSynchronize, up to half a millisecond of calls per
/// pass; so a caller that delivers a stream of calls has them served without
/// either thread sleeping between them. A broken promise costs the main
/// thread that one brief poll.
SIMPLETHREADS_PLATFORM_API void Synchronize(const std::function<void()>& Job, bool AnotherFollows);
/// As Synchronize(Job, AnotherFollows), for a plain function and its argument:
/// runs Call(Data) on the main thread. The call is neither copied nor
/// allocated while the main thread polls for it; otherwise it takes a place in
/// the call queue, as any other.
SIMPLETHREADS_PLATFORM_API void Synchronize(void (*Call)(void*), void* Data,
                                            bool AnotherFollows = false);

/// Main thread only. Replaces the hook called now (an installation's, if one
/// is current, see InstallMainThreadWakeHook) with Hook; an empty function
/// removes it. Once this call returns, the previous hook is never called
/// again (it waits for a call of it still running). If jobs are already
/// waiting, the new hook is called at once, and what it throws is thrown
/// here. For a hook that must be removed again, prefer TWakeHookScope: it
/// puts back what it displaced, and never removes another owner's hook.
SIMPLETHREADS_PLATFORM_API void SetMainThreadWakeHook(std::function<void()> Hook);
/// Main thread only. A copy of the hook registered now (empty if none).
SIMPLETHREADS_PLATFORM_API std::function<void()> MainThreadWakeHook();

/// Main thread only (throws std::logic_error elsewhere, for a null Owner, or
/// for an Owner with an installation already). Makes Hook the wake hook, on
/// behalf of Owner, until RemoveMainThreadWakeHook(Owner): the installations
/// form a stack, and the hook they displaced (perhaps one that
/// SetMainThreadWakeHook set) waits below them. The previous hook is never
/// called again once this returns, until it is current again. If jobs are
/// already waiting, Hook is called at once; if it throws, nothing is
/// installed and the exception is thrown here.
SIMPLETHREADS_PLATFORM_API void InstallMainThreadWakeHook(const void* Owner,
                                                          std::function<void()> Hook);
/// Main thread only (throws std::logic_error elsewhere). Ends Owner's
/// installation; nothing if it has none. If its hook is current, the hook it
/// displaced is current again (and called at once if jobs are waiting; a
/// failure of that call is dropped, and the jobs wait for the next job that
/// queues), and the removed hook is never called again once this returns
/// (it waits for a call of it still running). If another was installed over
/// it, that one stays current and displaces, from now on, what Owner's had
/// displaced: so owners may end in any order, and a removed hook never
/// comes back.
SIMPLETHREADS_PLATFORM_API void RemoveMainThreadWakeHook(const void* Owner);

/// A wake hook installed for the scope's lifetime (InstallMainThreadWakeHook,
/// with the scope as owner): the hook it displaced is current again at its
/// end, unless another scope installed over it is still alive. Construct
/// and destroy on the main thread (the constructor throws std::logic_error
/// elsewhere).
class TWakeHookScope {
 public:
  /// Makes Hook the wake hook until this scope ends; if jobs are already
  /// waiting, Hook is called at once, and what it throws is thrown here
  /// with nothing installed.
  explicit TWakeHookScope(std::function<void()> Hook) {
    InstallMainThreadWakeHook(this, std::move(Hook));
  }
  /// Ends the installation (RemoveMainThreadWakeHook).
  ~TWakeHookScope() { RemoveMainThreadWakeHook(this); }
  TWakeHookScope(const TWakeHookScope&) = delete;
  TWakeHookScope& operator=(const TWakeHookScope&) = delete;
};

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
/// Any thread. How many calls the main thread has run that it was polling for
/// when they came, so that they never entered the call queue (since the
/// process began); for diagnostics and tests.
SIMPLETHREADS_PLATFORM_API std::size_t HandedOverMainThreadCalls();
/// Main thread only. How many calls CheckSynchronize has run, queued and handed
/// over alike (since the process began): the difference across a pass is what
/// the pass ran.
SIMPLETHREADS_PLATFORM_API std::size_t MainThreadCallsRun();

/// Any thread. Wakes a thread waiting in PumpUntil (or CheckSynchronize) so that
/// it evaluates its condition again.
SIMPLETHREADS_PLATFORM_API void NotifyMainThread();

}  // namespace simplethreads::platform
