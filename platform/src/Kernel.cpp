#include "platform/Kernel.h"

#if defined(_WIN32)
#include <objbase.h>
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

namespace platform {

#if defined(_WIN32)

std::uint32_t GetTickCount() { return ::GetTickCount(); }

void Sleep(std::uint32_t Milliseconds) { ::Sleep(Milliseconds); }

HRESULT CoInitialize() { return ::CoInitialize(nullptr); }

void CoUninitialize() { ::CoUninitialize(); }

#else

std::uint32_t GetTickCount() {
  const auto Now = std::chrono::steady_clock::now().time_since_epoch();
  // Truncation to 32 bits is the wrap of the tick counter.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Now).count());
}

void Sleep(std::uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

HRESULT CoInitialize() { return ComInitialised; }

void CoUninitialize() {}

#endif

}  // namespace platform
