// TForm1: the program's window, on the Win32 API.
//
// Built from the stored layout (Unit1.ui, read at build time into the table
// of Unit1Layout.h): a top-level window of class TForm1, caption "Form1", on
// the button-face colour, whose outer frame is the layout's rectangle; in its
// client area a memo, Memo1 (multi-line EDIT, vertical scroll bar), and two
// buttons, Button1 ("SumThread 100") and Button5 ("SumThread -1"), created in
// tab order, all in the layout's font. Each button greys itself out and starts
// a summation of 100 or -1 terms; the outcome's line appears in the memo and
// then the button that the latest start stored becomes usable again.
//
// Keyboard: the message loop hands the window's messages to IsDialogMessageW
// (TApplication::ProcessMessage), so Tab and Shift+Tab move the focus through
// the tab stops; the memo asks for the same with WM_NEXTDLGCTL, which the
// window honours.
//
// Threads: everything runs on the main thread (the thread that creates the
// window, which is also the platform's main thread). The manager's deliveries
// reach AddMessage and SetControlEnabled there through the dispatcher.
//
// Ownership and lifetime: the window owns its controls, its font and the
// manager, FMgt. FormCreate runs once, at the end of construction, once the
// controls exist: it creates the manager, whose worker starts and idles.
// WM_CLOSE hides the window and ends the message loop (WM_QUIT, exit code 0);
// it does not destroy the window. Destruction hides the window and runs
// FormDestroy while the controls still exist: it destroys the manager, which
// stops a summation in progress and delivers its outcome before it returns,
// so no action of the manager runs afterwards; then the window handle goes,
// then the controls' objects and the font. The dispatcher (TSimpleUIScope)
// must exist for the window's whole life.
//
// No exception leaves the window procedure: one thrown by a handler is
// reported (TApplication::Guard) and the window goes on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Controls.h"
#include "summation/uTestMgt.h"

class TForm1 final {
 public:
  // Creates the window (hidden) and its controls, then runs FormCreate.
  // Throws std::runtime_error if the system refuses a window.
  TForm1();
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return FHandle; }
  void Show(int CmdShow = SW_SHOWNORMAL);

  // Components, bound by name from the layout. Owned by the window.
  TMemo* Memo1 = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button5 = nullptr;

  // Sender must be a TButton (anything else, null included, throws
  // platform::EInvalidCast and changes nothing). Disables it, stores it and
  // the count (100 or -1) in the manager, and starts the manager.
  void Button1Click(TControl* Sender);
  void Button5Click(TControl* Sender);

  // OnMessage of the manager: appends Msg (system code page) to Memo1 as a new
  // line; each CR LF inside it starts a further line.
  void AddMessage(const std::string& Msg);
  // OnEnable of the manager: sets AControl's enabled state (null is ignored).
  void SetControlEnabled(TControl* AControl, bool AEnabled);

  // The manager, for inspection; owned by the window.
  TTestMgt* Mgt() const { return FMgt.get(); }
  // The control created for the window's child Handle, or null.
  TControl* ControlOf(HWND Handle) const;
  // The command identifier of Control's child window (WM_COMMAND's low word).
  static int CommandId(const TControl& Control) { return ::GetDlgCtrlID(Control.Handle()); }

 private:
  using THandler = void (TForm1::*)(TControl* Sender);
  struct TComponent {
    std::unique_ptr<TControl> Control;
    THandler OnClick = nullptr;
  };

  void FormCreate();
  void FormDestroy();
  void StartCount(TControl* Sender, std::int32_t Count);

  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  void OnCommand(WPARAM WParam, LPARAM LParam);
  void FocusNext(WPARAM WParam, LPARAM LParam);
  void RestoreFocus();
  // The component named Name, which must be a T (std::logic_error if not).
  template <class T>
  T* BindComponent(const wchar_t* Name) const {
    for (const TComponent& Component : FComponents) {
      if (Component.Control->Name() == Name) {
        if (auto* Typed = dynamic_cast<T*>(Component.Control.get())) return Typed;
        break;
      }
    }
    throw std::logic_error("TForm1: the layout has no component of the field's name and class");
  }

  HWND FHandle = nullptr;
  HFONT FFont = nullptr;
  std::vector<TComponent> FComponents;  // in tab order
  HWND FLastFocus = nullptr;            // the focused control when the window was deactivated
  std::unique_ptr<TTestMgt> FMgt;
};
