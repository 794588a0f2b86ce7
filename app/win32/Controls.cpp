// SPDX-License-Identifier: MIT
#include "Controls.h"

std::wstring TControl::Text() const {
  // One extra element holds the terminating null GetWindowTextW writes: "abc" needs 4, and the
  // resize to the 3 copied drops it.
  std::wstring Result(static_cast<std::size_t>(::GetWindowTextLengthW(FHandle)) + 1, L'\0');
  const int Length = ::GetWindowTextW(FHandle, Result.data(), static_cast<int>(Result.size()));
  Result.resize(Length > 0 ? static_cast<std::size_t>(Length) : 0);
  return Result;
}

void TMemo::AppendLine(const std::wstring& Line) {
  const std::wstring Text = L"\r\n" + Line;
  // An empty selection at the end makes EM_REPLACESEL insert there instead of overwriting what the
  // user has selected.
  const LRESULT End = ::SendMessageW(Handle(), WM_GETTEXTLENGTH, 0, 0);
  ::SendMessageW(Handle(), EM_SETSEL, static_cast<WPARAM>(End), End);
  ::SendMessageW(Handle(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Text.c_str()));
}
