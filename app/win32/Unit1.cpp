// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "Unit1Layout.h"
#include "uApplication.h"

using namespace simplethreads;

namespace {

// The styles of the window and its controls. The layout's rectangle is the
// outer frame, which is what CreateWindowExW takes; the client area is what
// AdjustWindowRectEx leaves inside it for these styles.
constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;
constexpr DWORD MemoStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
constexpr DWORD ButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// Command identifiers of the children, in tab order from here; clear of IDOK
// and IDCANCEL, which IsDialogMessageW sends for Enter and Escape.
constexpr int FirstChildId = 100;

[[noreturn]] void Fail(const char* What) {
  throw std::runtime_error(std::string("TForm1: ") + What + " failed, error " +
                           std::to_string(::GetLastError()));
}

void RegisterFormClass(HINSTANCE Instance, WNDPROC Procedure) {
  WNDCLASSEXW Class{};
  if (::GetClassInfoExW(Instance, layout::Unit1.ClassName, &Class)) return;
  Class.cbSize = sizeof Class;
  Class.lpfnWndProc = Procedure;
  Class.hInstance = Instance;
  Class.hIcon = ::LoadIconW(Instance, L"MAINICON");  // null where the module has none
  Class.hIconSm = static_cast<HICON>(::LoadImageW(Instance, L"MAINICON", IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXSMICON),
                                                  ::GetSystemMetrics(SM_CYSMICON), 0));
  Class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  Class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  Class.lpszClassName = layout::Unit1.ClassName;
  if (!::RegisterClassExW(&Class)) Fail("RegisterClassExW");
}

// The handlers that a layout may bind a click to, by name.
struct TNamedHandler {
  const wchar_t* Name;
  void (TForm1::*Handler)(TControl*);
};
constexpr TNamedHandler Handlers[] = {
    {L"Button1Click", &TForm1::Button1Click},
    {L"Button5Click", &TForm1::Button5Click},
};

}  // namespace

TForm1::TForm1() {
  const HINSTANCE Instance = ::GetModuleHandleW(nullptr);
  RegisterFormClass(Instance, &TForm1::WindowProc);
  const layout::TRect& Outer = layout::Unit1.Outer;
  // WM_NCCREATE stores this object in the window and sets FHandle.
  if (!::CreateWindowExW(FormExStyle, layout::Unit1.ClassName, layout::Unit1.Caption, FormStyle,
                         Outer.Left, Outer.Top, Outer.Width, Outer.Height, nullptr, nullptr,
                         Instance, this)) {
    Fail("CreateWindowExW");
  }
  try {
    FFont = ::CreateFontW(-layout::Unit1.FontPixelSize, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, layout::Unit1.FontFamily);
    if (!FFont) Fail("CreateFontW");
    ::SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);

    int Id = FirstChildId;
    for (const layout::TChildLayout& Child : layout::Unit1Children) {
      const bool IsMemo = Child.Kind == layout::TChildKind::Memo;
      const HWND Handle =
          ::CreateWindowExW(IsMemo ? WS_EX_CLIENTEDGE : 0, IsMemo ? L"EDIT" : L"BUTTON", Child.Text,
                            IsMemo ? MemoStyle : ButtonStyle, Child.Bounds.Left, Child.Bounds.Top,
                            Child.Bounds.Width, Child.Bounds.Height, FHandle,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id++)), Instance, nullptr);
      if (!Handle) Fail("CreateWindowExW of a control");
      ::SendMessageW(Handle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
      TComponent Component;
      if (IsMemo) {
        ::SendMessageW(Handle, EM_SETLIMITTEXT, 0, 0);  // no limit short of the system's
        Component.Control = std::make_unique<TMemo>(Handle, Child.Name);
      } else {
        Component.Control = std::make_unique<TButton>(Handle, Child.Name);
      }
      if (Child.OnClick) {
        for (const TNamedHandler& Named : Handlers) {
          if (std::wstring_view(Named.Name) == Child.OnClick) Component.OnClick = Named.Handler;
        }
        if (!Component.OnClick)
          throw std::logic_error("TForm1: the layout binds an unknown handler");
      }
      FComponents.push_back(std::move(Component));
    }
    Memo1 = BindComponent<TMemo>(L"Memo1");
    Button1 = BindComponent<TButton>(L"Button1");
    Button5 = BindComponent<TButton>(L"Button5");
    FLogic.FormCreate();
  } catch (...) {
    FLogic.FormDestroy();
    ::DestroyWindow(FHandle);
    if (FFont) ::DeleteObject(FFont);
    throw;
  }
}

TForm1::~TForm1() {
  ::ShowWindow(FHandle, SW_HIDE);
  FLogic.FormDestroy();  // the controls still exist: a run's outcome reaches them here
  ::DestroyWindow(FHandle);
  FComponents.clear();
  ::DeleteObject(FFont);
}

void TForm1::Show(int CmdShow) {
  ::ShowWindow(FHandle, CmdShow);
  ::UpdateWindow(FHandle);
}

void TForm1::Button1Click(TControl* Sender) { FLogic.Button1Click(dynamic_cast<TButton*>(Sender)); }
void TForm1::Button5Click(TControl* Sender) { FLogic.Button5Click(dynamic_cast<TButton*>(Sender)); }

void TForm1::AppendMemoLine(const std::string& Msg) {
  std::wstring Text;
  if (!Msg.empty()) {
    const int Size = static_cast<int>(Msg.size());
    const int Length = ::MultiByteToWideChar(CP_ACP, 0, Msg.data(), Size, nullptr, 0);
    Text.resize(static_cast<std::size_t>(Length));
    ::MultiByteToWideChar(CP_ACP, 0, Msg.data(), Size, Text.data(), Length);
  }
  Memo1->AppendLine(Text);
}

void TForm1::EnableControl(TControl& Control, bool Enabled) { Control.SetEnabled(Enabled); }

TControl* TForm1::ControlOf(HWND Handle) const {
  for (const TComponent& Component : FComponents) {
    if (Component.Control->Handle() == Handle) return Component.Control.get();
  }
  return nullptr;
}

LRESULT CALLBACK TForm1::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    auto* Form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
    Form->FHandle = Window;
    ::SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Form));
  }
  auto* Form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (!Form) return ::DefWindowProcW(Window, Message, WParam, LParam);
  if (Message == WM_NCDESTROY) ::SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
  return TApplication::Guard([&] { return Form->HandleMessage(Message, WParam, LParam); });
}

LRESULT TForm1::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_COMMAND:
      if (HIWORD(WParam) == BN_CLICKED && LParam != 0) {
        OnCommand(WParam, LParam);
        return 0;
      }
      break;
    case WM_NEXTDLGCTL:
      FocusNext(WParam, LParam);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(WParam) == WA_INACTIVE) {
        const HWND Focus = ::GetFocus();
        if (Focus && ::IsChild(FHandle, Focus)) FLastFocus = Focus;
        return 0;
      }
      if (!HIWORD(WParam)) RestoreFocus();  // activated, not minimised
      return 0;
    case WM_SETFOCUS:
      RestoreFocus();
      return 0;
    case WM_CLOSE:
      ::ShowWindow(FHandle, SW_HIDE);
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(FHandle, Message, WParam, LParam);
}

void TForm1::OnCommand(WPARAM WParam, LPARAM LParam) {
  // The handler is the one bound to the control of that identifier; the
  // sender is the control the message names, which the handler checks.
  const int Id = LOWORD(WParam);
  for (const TComponent& Component : FComponents) {
    if (Component.OnClick && CommandId(*Component.Control) == Id) {
      (this->*Component.OnClick)(ControlOf(reinterpret_cast<HWND>(LParam)));
      return;
    }
  }
}

void TForm1::FocusNext(WPARAM WParam, LPARAM LParam) {
  // WM_NEXTDLGCTL: with LParam's low word set, WParam is the control to
  // focus; otherwise WParam says whether to go backwards from the focus.
  if (LOWORD(LParam)) {
    const auto Target = reinterpret_cast<HWND>(WParam);
    if (Target && ::IsChild(FHandle, Target)) ::SetFocus(Target);
    return;
  }
  HWND Focus = ::GetFocus();
  if (Focus && !::IsChild(FHandle, Focus)) Focus = nullptr;
  if (const HWND Target = ::GetNextDlgTabItem(FHandle, Focus, WParam != 0)) ::SetFocus(Target);
}

void TForm1::RestoreFocus() {
  // The control that had the focus when the window was deactivated, or else
  // the first usable one in tab order.
  if (FLastFocus && ::IsChild(FHandle, FLastFocus) && ::IsWindowEnabled(FLastFocus)) {
    ::SetFocus(FLastFocus);
    return;
  }
  for (const TComponent& Component : FComponents) {
    if (Component.Control->Enabled()) {
      ::SetFocus(Component.Control->Handle());
      return;
    }
  }
}
