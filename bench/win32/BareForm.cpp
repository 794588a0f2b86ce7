// SPDX-License-Identifier: MIT
// A bare Win32 window of the program's shape: the same outer frame, styles,
// background, three controls, font and captions, written on the Win32 API
// alone. No framework, no worker thread, no main-thread bridge: the yardstick
// that the program's start-up time and memory are compared with
// (bench/wine-startup.sh).
//
// So that the same end-to-end driver can exercise it, its buttons answer the
// way the program's do, with nothing but a window timer: "SumThread 100"
// greys out and 500 ms later appends "Sum:5050" and is enabled again;
// "SumThread -1" appends "Err" at once; closing during a pending 500 ms
// appends "Stop" before the window goes. The timer exists only after a click,
// so the idle window does no work.
//
//   bareform.exe [class name]     (default class name: BareForm)
//
// Everything runs on the one thread that created the window.
#include <windows.h>

#include <string>

namespace {

constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;
constexpr DWORD MemoStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
constexpr DWORD ButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

constexpr int MemoId = 1;
constexpr int Button1Id = 2;
constexpr int Button5Id = 3;
constexpr UINT_PTR SumTimer = 1;
constexpr UINT SumMs = 500;

struct TChild {
  const wchar_t* Class;
  const wchar_t* Text;
  DWORD Style;
  DWORD ExStyle;
  int Id, X, Y, W, H;
};
// Client coordinates, in tab order.
constexpr TChild Children[] = {
    {L"EDIT", L"Memo1", MemoStyle, WS_EX_CLIENTEDGE, MemoId, 8, 24, 193, 433},
    {L"BUTTON", L"SumThread 100", ButtonStyle, 0, Button1Id, 232, 32, 153, 25},
    {L"BUTTON", L"SumThread -1", ButtonStyle, 0, Button5Id, 232, 72, 153, 25},
};

// Window state; touched by the window's thread only.
HFONT Font = nullptr;
HWND Memo = nullptr;
HWND Button1 = nullptr;
bool Summing = false;

void AddLine(const wchar_t* Line) {
  // A new line at the end: CR LF before it unless the memo is empty.
  const int Length = ::GetWindowTextLengthW(Memo);
  ::SendMessageW(Memo, EM_SETSEL, Length, Length);
  std::wstring Text = Length > 0 ? L"\r\n" : L"";
  Text += Line;
  ::SendMessageW(Memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Text.c_str()));
}

void EndSum(const wchar_t* Line, HWND Window) {
  ::KillTimer(Window, SumTimer);
  Summing = false;
  AddLine(Line);
}

LRESULT CALLBACK FormProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
  switch (Message) {
    case WM_CREATE: {
      const auto* Create = reinterpret_cast<const CREATESTRUCTW*>(L);
      Font = ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
      for (const TChild& Child : Children) {
        HWND Handle = ::CreateWindowExW(Child.ExStyle, Child.Class, Child.Text, Child.Style,
                                        Child.X, Child.Y, Child.W, Child.H, Window,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(Child.Id)),
                                        Create->hInstance, nullptr);
        if (!Handle) return -1;
        ::SendMessageW(Handle, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
        if (Child.Id == MemoId) Memo = Handle;
        if (Child.Id == Button1Id) Button1 = Handle;
      }
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(W) == BN_CLICKED && LOWORD(W) == Button1Id && !Summing) {
        Summing = true;
        ::EnableWindow(Button1, FALSE);
        ::SetTimer(Window, SumTimer, SumMs, nullptr);
        return 0;
      }
      if (HIWORD(W) == BN_CLICKED && LOWORD(W) == Button5Id) {
        AddLine(L"Err");
        return 0;
      }
      break;
    case WM_TIMER:
      if (W == SumTimer && Summing) {
        EndSum(L"Sum:5050", Window);
        ::EnableWindow(Button1, TRUE);
        return 0;
      }
      break;
    case WM_NEXTDLGCTL: {
      // The multi-line memo hands Tab to its parent.
      HWND Next = LOWORD(L) ? reinterpret_cast<HWND>(W)
                            : ::GetNextDlgTabItem(Window, ::GetFocus(), W != 0 ? TRUE : FALSE);
      if (Next) ::SetFocus(Next);
      return 0;
    }
    case WM_CLOSE:
      ::ShowWindow(Window, SW_HIDE);
      if (Summing) EndSum(L"Stop", Window);
      ::DestroyWindow(Window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(Window, Message, W, L);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR CommandLine, int Show) {
  const wchar_t* ClassName = (CommandLine && *CommandLine) ? CommandLine : L"BareForm";
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof Class;
  Class.lpfnWndProc = FormProc;
  Class.hInstance = Instance;
  Class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  Class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  Class.lpszClassName = ClassName;
  if (!::RegisterClassExW(&Class)) return 1;
  HWND Window = ::CreateWindowExW(FormExStyle, ClassName, L"Form1", FormStyle, 211, 327, 429, 504,
                                  nullptr, nullptr, Instance, nullptr);
  if (!Window) return 1;
  ::ShowWindow(Window, Show);
  ::UpdateWindow(Window);
  MSG Message;
  while (::GetMessageW(&Message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(Window, &Message)) continue;
    ::TranslateMessage(&Message);
    ::DispatchMessageW(&Message);
  }
  if (Font) ::DeleteObject(Font);
  return static_cast<int>(Message.wParam);
}
