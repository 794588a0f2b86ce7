// SPDX-License-Identifier: MIT
// The Win32 window's controls: thin owners of child window handles.
//
// TControl completes the manager's opaque control type: the manager stores a
// TControl* and hands it back with an enable request. TMemo is a multi-line
// EDIT, TButton a push BUTTON; a checked conversion (dynamic_cast) tells them
// apart, as the click handlers need.
//
// Threads: main thread only (the thread that created the handles).
// Ownership: the window that creates a control owns the object; the handle is
// a child of that window and is destroyed with it (the object never destroys
// it). The object outlives the handle: the window destroys its controls after
// its own handle is gone.
#pragma once

#include <windows.h>

#include <string>

struct TControl {
  TControl(HWND Handle, std::wstring Name) : FHandle(Handle), FName(std::move(Name)) {}
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  HWND Handle() const { return FHandle; }
  const std::wstring& Name() const { return FName; }
  bool Enabled() const { return ::IsWindowEnabled(FHandle) != FALSE; }
  void SetEnabled(bool Value) { ::EnableWindow(FHandle, Value ? TRUE : FALSE); }
  // The control's whole text.
  std::wstring Text() const;

 private:
  const HWND FHandle;
  const std::wstring FName;
};

class TMemo final : public TControl {
 public:
  using TControl::TControl;
  // Appends Line as a new last line (after a CR LF); CR LF pairs inside Line
  // start further lines. The caret ends at the end of the text.
  void AppendLine(const std::wstring& Line);
};

class TButton final : public TControl {
 public:
  using TControl::TControl;
};
