// SPDX-License-Identifier: MIT
// The version of Wine running this program, or "" on Windows itself: the
// benchmarks say under which they ran.
#pragma once

#include <windows.h>

#include <string>

inline std::string WineVersion() {
  using TVersion = const char*(CDECL*)();
  const HMODULE Ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto Version = Ntdll ? reinterpret_cast<TVersion>(reinterpret_cast<void (*)()>(
                                   ::GetProcAddress(Ntdll, "wine_get_version")))
                             : nullptr;
  return Version ? std::string(Version()) : std::string();
}
