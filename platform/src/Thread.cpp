#include "simplethreads/platform/Thread.h"

#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Text.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace simplethreads::platform {
namespace {

thread_local TThread* CurrentThread = nullptr;

// Gives the calling thread its name in the system's tools. Best effort: a
// system that cannot name threads, or refuses the name, leaves it unnamed.
void SetSystemThreadName(const std::string& Name) noexcept {
#if defined(_WIN32)
  // Looked up at run time: Windows before 10 (1607) and older Wine lack it.
  using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const TSetThreadDescription Set = [] {
    HMODULE Kernel32 = GetModuleHandleW(L"kernel32.dll");
    FARPROC Proc = Kernel32 ? GetProcAddress(Kernel32, "SetThreadDescription") : nullptr;
    // Through void (*)(), the one function type that converts to any other
    // without a warning about incompatible types.
    return reinterpret_cast<TSetThreadDescription>(reinterpret_cast<void (*)()>(Proc));
  }();
  if (!Set) return;
  // Long enough for any name a tool shows in full; a longer one is cut.
  wchar_t Wide[256];
  const int Length = MultiByteToWideChar(
      CP_ACP, 0, Name.data(), static_cast<int>(std::min<std::size_t>(Name.size(), 255)), Wide, 255);
  if (Length <= 0) return;
  Wide[Length] = L'\0';
  Set(GetCurrentThread(), Wide);
#elif defined(__linux__)
  // The kernel keeps 15 bytes and a terminator, and refuses longer names. A
  // longer one is cut before the character that would not fit whole (UTF-8).
  std::size_t Cut = std::min<std::size_t>(Name.size(), 15);
  while (Cut > 0 && Cut < Name.size() && (static_cast<unsigned char>(Name[Cut]) & 0xC0) == 0x80)
    --Cut;
  char Short[16];
  Name.copy(Short, Cut);
  Short[Cut] = '\0';
  pthread_setname_np(pthread_self(), Short);
#elif defined(__APPLE__)
  pthread_setname_np(Name.c_str());
#else
  (void)Name;
#endif
}

}  // namespace

TThread* TThread::Current() noexcept { return CurrentThread; }

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::SetName(std::string AName) {
  if (FStarted.load()) throw std::logic_error("TThread::SetName: the thread has already started");
  FName = std::move(AName);
}

void TThread::Start() {
  FStarted.store(true);
  std::lock_guard<std::mutex> Guard(FJoinLock);
  try {
    // Here the whole construction chain has run: the most derived class is
    // known. Naming allocates, so it is inside the guard too.
    if (FName.empty()) FName = ClassNameOf(typeid(*this));
    FHandle = std::thread([this] { Run(); });
  } catch (...) {
    // No thread: there is nothing to wait for.
    FFinished.store(true);
    throw;
  }
}

void TThread::Run() noexcept {
  CurrentThread = this;
  SetSystemThreadName(FName);
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      FFatalException = std::current_exception();
    }
  }
  FFinished.store(true);
  // The object may be destroyed from here on: touch nothing of it.
  NotifyMainThread();
}

void TThread::WaitFor() {
  if (Current() == this)
    throw std::logic_error("TThread::WaitFor: a thread cannot wait for its own end");
  // On the main thread this runs synchronised jobs while the body finishes;
  // elsewhere it blocks until Run's NotifyMainThread.
  PumpUntil([this] { return Finished(); });
  std::lock_guard<std::mutex> Guard(FJoinLock);
  if (FHandle.joinable()) FHandle.join();
}

std::exception_ptr TThread::FatalException() const {
  return Finished() ? FFatalException : nullptr;
}

}  // namespace simplethreads::platform
