// SPDX-License-Identifier: MIT
// Gives the calling thread its name in the system's tools (a debugger's
// thread list, top -H, /proc/<pid>/task/<tid>/comm). Best effort: a system
// that cannot name threads, or refuses the name, leaves it unnamed. Private
// to the platform's sources; one implementation per system, which
// platform/CMakeLists.txt picks: win32/, linux/, apple/, or generic/ (which
// leaves threads unnamed).
#pragma once

#include <string>

namespace simplethreads::platform::detail {

void SetSystemThreadName(const std::string& Name) noexcept;

}  // namespace simplethreads::platform::detail
