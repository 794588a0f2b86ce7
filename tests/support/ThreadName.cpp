// SPDX-License-Identifier: MIT
#include "ThreadName.h"

#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace testsupport {

#if defined(__linux__)

// Reads back a thread's system name, in a way chosen per platform. On Linux Capture stores only
// the kernel id and Seen reads the name later, so the thread must still be alive then. On Windows
// Capture copies the name itself and Seen returns that copy; elsewhere Seen returns nothing.
void TSystemThreadName::Capture() { FThreadId = static_cast<long>(syscall(SYS_gettid)); }

std::optional<std::string> TSystemThreadName::Seen() const {
  const std::string Path = "/proc/self/task/" + std::to_string(FThreadId) + "/comm";
  std::ifstream Comm(Path);
  std::string Name;
  // Linux always shows a name: failing to read it is a result, not a skip.
  if (!std::getline(Comm, Name)) return "(cannot read " + Path + ")";
  return Name;
}

#elif defined(_WIN32)

void TSystemThreadName::Capture() {
  using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  HMODULE Kernel32 = GetModuleHandleW(L"kernel32.dll");
  // Looked up at run time, so the program still loads on a Windows that lacks the function.
  FARPROC Proc = Kernel32 ? GetProcAddress(Kernel32, "GetThreadDescription") : nullptr;
  if (!Proc) {
    FWhy = "this Windows has no GetThreadDescription (before Windows 10 1607)";
    return;
  }
  const auto Get = reinterpret_cast<TGetThreadDescription>(reinterpret_cast<void (*)()>(Proc));
  PWSTR Wide = nullptr;
  if (FAILED(Get(GetCurrentThread(), &Wide)) || !Wide) {
    FWhy = "GetThreadDescription failed";
    return;
  }
  std::string Name;
  // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
  for (PWSTR C = Wide; *C; ++C) Name += *C < 128 ? static_cast<char>(*C) : '?';
  // The system allocated the string and the caller must free it, here only after the copy is made.
  LocalFree(Wide);
  FName = Name;
}

std::optional<std::string> TSystemThreadName::Seen() const { return FName; }

#else

void TSystemThreadName::Capture() { FWhy = "no way to read a thread's name on this system"; }

std::optional<std::string> TSystemThreadName::Seen() const { return std::nullopt; }

#endif

}  // namespace testsupport
