// SPDX-License-Identifier: MIT
// The shape of the window's layout table. The table itself, Unit1Layout.h, is
// generated at build time from the stored layout (Unit1.ui) by UiLayout.cmake.
#pragma once

namespace layout {

// Left, top, width, height in pixels.
struct TRect {
  int Left, Top, Width, Height;
};

enum class TChildKind { Memo, Button };

struct TChildLayout {
  const wchar_t* Name;  // the component's name, which binds it to its field
  TChildKind Kind;
  TRect Bounds;            // in the window's client coordinates
  const wchar_t* Text;     // initial text or caption; line breaks are CR LF
  const wchar_t* OnClick;  // the handler's name, or null
};

struct TFormLayout {
  const wchar_t* ClassName;  // the window class
  const wchar_t* Name;
  const wchar_t* Caption;
  TRect Outer;  // the outer frame, decorations included, in screen coordinates
  const wchar_t* FontFamily;
  int FontPixelSize;  // character height (the font's height is its negative)
};

}  // namespace layout
