// SPDX-License-Identifier: MIT
/// \class simplethreads::platform::TThread
/// An operating-system thread bound to an object.
///
/// \par Lifetime
/// C++ cannot start a thread from a base constructor (the body is a virtual
/// function of a class whose constructor has not run yet), and a base
/// destructor runs after the derived fields are gone. So a thread object is
/// only made by MakeThread and only destroyed by the TOwnedThread handle that
/// MakeThread returns:
///   - MakeThread constructs the whole object, then starts the thread, so
///     Execute begins only after every constructor in the chain has completed;
///   - the handle's deleter calls BeforeDestruction (a descendant stops its
///     thread there), then joins, then deletes the object, so the thread has
///     ended before any field of any class in the chain is destroyed.
///
/// The owner "only destroys the object" by resetting the handle. The object
/// never frees itself.
///
/// \par Name
/// Every thread carries a name that debuggers and the system's tools show (top
/// -H, `/proc/<pid>/task/<tid>/comm`, a debugger's thread list): by default the
/// class name of the object ("TSumThread"). A descendant's constructor may
/// choose another with SetName, and an owner with MakeNamedThread; the name is
/// fixed once the thread starts. The thread sets it on itself before Execute
/// begins: on Linux with pthread_setname_np, which keeps the first 15 bytes; on
/// Windows with SetThreadDescription where the system has it (Windows 10 1607
/// and later), and not at all elsewhere.
///
/// \par Threads
/// Terminate, Terminated, Finished and Name: any thread. WaitFor and
/// destruction: any thread but this thread itself.
///
/// \par Failures
/// If Terminate is called before the new thread has begun, Execute is skipped
/// and the thread ends at once. An exception that escapes Execute ends the
/// thread and is kept with the object (FatalException); it is never shown.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include "simplethreads/platform/Export.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace simplethreads::platform {

class TThread;

/// The deleter of TOwnedThread: BeforeDestruction, Terminate, WaitFor, then delete.
struct TThreadDeleter {
  /// Stops and joins Thread, then deletes it. Not on the thread itself.
  void operator()(TThread* Thread) const noexcept;
};

/// The owning handle of a thread object of type T, made by MakeThread; resetting it stops,
/// joins and destroys the object.
template <class T>
using TOwnedThread = std::unique_ptr<T, TThreadDeleter>;

class SIMPLETHREADS_PLATFORM_API TThread {
 public:
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  /// Any thread. Sets the terminate flag; the body reads it. Never cleared.
  // Modelled by model/slot.pml, process Stopper (also Main, dispatcher.pml): change both.
  void Terminate() noexcept { FTerminated.store(true); }
  // Modelled by model/slot.pml, process Worker (also Dispatcher, dispatcher.pml): change both.
  /// Any thread. Whether Terminate has been called.
  bool Terminated() const noexcept { return FTerminated.load(); }
  /// Any thread. True once the thread's body has ended (or was skipped).
  bool Finished() const noexcept { return FFinished.load(); }

  /// Returns once the thread has ended. On the main thread, runs the jobs that
  /// other threads synchronise onto it while it waits. Returns at once if the
  /// thread has already ended. Throws std::logic_error on the thread itself.
  void WaitFor();

  /// The exception that escaped Execute, or null. Valid once Finished().
  std::exception_ptr FatalException() const;

  /// The thread object whose body runs on the calling thread, or null.
  static TThread* Current() noexcept;

  /// The thread's name (in full; the system may show a shortened form).
  /// Written only before the thread starts, so any thread may read it after.
  const std::string& Name() const noexcept { return FName; }

 protected:
  /// For descendants; the thread starts only once MakeThread has constructed the whole object.
  TThread() = default;

  /// Names the thread. Only before it starts: from a constructor of the chain
  /// (MakeNamedThread does it after them). Throws std::logic_error later.
  void SetName(std::string AName);
  /// Joins a thread still running, as a last resort: by then the descendants'
  /// fields are gone, which is why the handle stops the thread first.
  virtual ~TThread();

  /// The body; runs on the new thread.
  virtual void Execute() = 0;
  /// Called by the handle, on the destroying thread, before the object is
  /// destroyed. Descendants stop their thread here.
  virtual void BeforeDestruction() {}

 private:
  template <class T, class... A>
  friend TOwnedThread<T> MakeThread(A&&... Args);
  template <class T, class... A>
  friend TOwnedThread<T> MakeNamedThread(std::string Name, A&&... Args);
  friend struct TThreadDeleter;

  void Start();
  void Run() noexcept;

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  // Written by the thread before FFinished is set; read after.
  std::exception_ptr FFatalException;
  // Written before the start only (SetName, Start); read-only afterwards.
  std::string FName;
  std::atomic<bool> FStarted{false};
  std::mutex FJoinLock;
  std::thread FHandle;  // guarded by FJoinLock once started
};

/// Constructs a T from Args, then starts its thread.
template <class T, class... A>
TOwnedThread<T> MakeThread(A&&... Args) {
  TOwnedThread<T> Thread(new T(std::forward<A>(Args)...));
  Thread->Start();
  return Thread;
}

/// Constructs a T from Args, names it Name, then starts its thread.
template <class T, class... A>
TOwnedThread<T> MakeNamedThread(std::string Name, A&&... Args) {
  TOwnedThread<T> Thread(new T(std::forward<A>(Args)...));
  static_cast<TThread&>(*Thread).SetName(std::move(Name));
  Thread->Start();
  return Thread;
}

inline void TThreadDeleter::operator()(TThread* Thread) const noexcept {
  Thread->BeforeDestruction();
  Thread->Terminate();
  Thread->WaitFor();
  delete Thread;
}

}  // namespace simplethreads::platform
