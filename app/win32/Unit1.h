// SPDX-License-Identifier: MIT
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
// reach the logic's AddMessage and SetControlEnabled there through the
// dispatcher.
//
// Behaviour: the window's handlers and its creation and destruction are
// TFormLogic's (app/common/uFormLogic.h), the same as the Qt window's; the
// window supplies the Win32 side of them: the controls, the check that a
// click's sender is a TButton, appending to the memo and enabling a control.
//
// Ownership and lifetime: the window owns its controls, its font and its
// logic, which owns the manager. FormCreate runs once, at the end of
// construction, once the controls exist. WM_CLOSE hides the window and ends
// the message loop (WM_QUIT, exit code 0); it does not destroy the window.
// Destruction hides the window and runs FormDestroy while the controls still
// exist, so that the outcome of a summation in progress reaches them and no
// action of the manager runs afterwards; then the window handle goes, then the
// controls' objects and the font. The dispatcher (TSimpleUIScope)
// must exist for the window's whole life.
//
// No exception leaves the window procedure: one thrown by a handler is
// reported (TApplication::Guard) and the window goes on.
#pragma once

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Controls.h"
#include "uFormLogic.h"

class TForm1 final : private TFormView {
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
  // platform::EInvalidCast and changes nothing); then as TFormLogic's.
  void Button1Click(TControl* Sender);
  void Button5Click(TControl* Sender);

  // The window's behaviour, for inspection; owned by the window.
  TFormLogic& Logic() { return FLogic; }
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

  // TFormView: appends to Memo1 (converted from the system code page) and
  // sets a control's enabled state.
  void AppendMemoLine(const std::string& Msg) override;
  void EnableControl(TControl& Control, bool Enabled) override;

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
  TFormLogic FLogic{*this};             // after the controls: the manager goes first
};
