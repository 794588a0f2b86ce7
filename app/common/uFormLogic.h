// SPDX-License-Identifier: MIT
// TFormLogic: what the program's window does, written once for both front
// ends.
//
// The window (Form1) has a memo, Memo1, and two buttons, Button1 ("SumThread
// 100") and Button5 ("SumThread -1"). This unit holds its behaviour over the
// manager:
//   - FormCreate makes the manager, whose worker starts and idles, and routes
//     its deliveries: message lines to AddMessage, enable requests to
//     SetControlEnabled;
//   - FormDestroy destroys the manager: a summation in progress stops and its
//     outcome (the "Stop" line, then the enable request) is delivered before
//     FormDestroy returns, so no action of the manager runs afterwards;
//   - a click of Button1 or Button5 greys the clicked button out, stores it and
//     the button's count (100 or -1) in the manager, and starts the manager;
//     the outcome's line then reaches the memo, and the button that the latest
//     start stored becomes usable again;
//   - AddMessage adds the manager's line to the memo; SetControlEnabled sets a
//     control's enabled state, ignoring a null control.
// What only a toolkit can do is the window's, through TFormView: adding a line
// to its memo and enabling one of its controls. The window also owns the
// controls and tells whether a click's sender is a button (it hands the
// handler the button as the manager's TControl, or null).
//
// Threads: main thread only (the window's thread, which is the platform's
// main thread); the manager's deliveries arrive there through the dispatcher.
//
// Ownership and lifetime: the window owns its TFormLogic, which owns the
// manager. The window runs FormCreate once, at the end of its construction
// (once its controls exist), and FormDestroy at the start of its destruction
// (while they still exist); the logic's destructor runs FormDestroy as well,
// so that the manager never outlives it. The view must outlive the manager;
// the dispatcher (TSimpleUIScope) must exist while the manager does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "summation/uTestMgt.h"

// The window's side of TFormLogic: what needs its toolkit. Main thread only.
class TFormView {
 public:
  // Appends Msg (system code page) to the memo as a new line; each CR LF
  // inside it starts a further line.
  virtual void AppendMemoLine(const std::string& Msg) = 0;
  // Sets the enabled state of Control, a control that the window handed to
  // the logic (one that is gone by now is ignored).
  virtual void EnableControl(TControl& Control, bool Enabled) = 0;

 protected:
  TFormView() = default;
  ~TFormView() = default;  // not destroyed through this interface
  TFormView(const TFormView&) = default;
  TFormView& operator=(const TFormView&) = default;
};

class TFormLogic final {
 public:
  // The counts that the buttons start a summation of.
  static constexpr std::int32_t Button1Count = 100;
  static constexpr std::int32_t Button5Count = -1;

  explicit TFormLogic(TFormView& View) : FView(View) {}
  ~TFormLogic() { FormDestroy(); }
  TFormLogic(const TFormLogic&) = delete;
  TFormLogic& operator=(const TFormLogic&) = delete;

  // The window's creation and destruction handlers (see the top). FormDestroy
  // without a manager does nothing.
  void FormCreate();
  void FormDestroy();

  // The buttons' click handlers. Button is the click's sender as the window's
  // control, or null where the sender was not a button: then they throw
  // platform::EInvalidCast and change nothing.
  void Button1Click(TControl* Button) { StartCount(Button, Button1Count); }
  void Button5Click(TControl* Button) { StartCount(Button, Button5Count); }

  // OnMessage of the manager: Msg to the memo, as a new line.
  void AddMessage(const std::string& Msg) { FView.AppendMemoLine(Msg); }
  // OnEnable of the manager: AControl's enabled state (null is ignored).
  void SetControlEnabled(TControl* AControl, bool AEnabled) {
    if (AControl) FView.EnableControl(*AControl, AEnabled);
  }

  // The manager, for inspection: null before FormCreate and after
  // FormDestroy.
  TTestMgt* Mgt() const { return FMgt.get(); }

 private:
  void StartCount(TControl* Button, std::int32_t Count);

  TFormView& FView;
  std::unique_ptr<TTestMgt> FMgt;
};
