// SPDX-License-Identifier: MIT
// Thread names on Windows: SetThreadDescription, where the system has it.
#include "SystemThreadName.h"

#include <windows.h>

#include <algorithm>

namespace simplethreads::platform::detail {

void SetSystemThreadName(const std::string& Name) noexcept {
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
}

}  // namespace simplethreads::platform::detail
