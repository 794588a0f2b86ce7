// SPDX-License-Identifier: MIT
// TForm1: the program's window.
//
// Built from its stored layout (Unit1.ui): a memo, Memo1, that collects the
// manager's message lines, and two buttons, Button1 ("SumThread 100") and
// Button5 ("SumThread -1"), each of which greys itself out and starts a
// summation of 100 or -1 terms; the outcome's line appears in the memo and
// then the button that the latest start stored becomes usable again.
//
// The layout's window rectangle is the outer frame, decorations included
// (property outerGeometry): the frame's top-left corner is placed there, and
// the client area is sized so that the frame comes out at the stored size
// once the window system has reported the frame's margins (see FitFrame).
// The children's geometry is in client coordinates.
//
// Threads: everything runs on the main thread (the GUI thread, which is also
// the platform's main thread). The manager's deliveries reach the logic's
// AddMessage and SetControlEnabled there through the dispatcher.
//
// Behaviour: the window's handlers and its creation and destruction are
// TFormLogic's (app/common/uFormLogic.h), the same as the Win32 window's; the
// window supplies the Qt side of them: the widgets, the check that a click's
// sender is a QPushButton, appending to the memo and enabling a widget.
//
// Ownership and lifetime: the window owns its components (as Qt children) and
// its logic, which owns the manager. FormCreate runs once, at the end of
// construction. Destruction hides the window and runs FormDestroy while Memo1
// and the buttons still exist, so that the outcome of a summation in progress
// reaches them and no action of the manager runs afterwards. The dispatcher (TSimpleUIScope) must
// exist for the window's whole life; closing the window only hides it (do not set
// Qt::WA_DeleteOnClose).
#pragma once

#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uFormLogic.h"

class QPlainTextEdit;
class QPushButton;

// The Qt window's control, as the manager stores it: a guarded pointer to the
// widget, null once the widget is gone. Owned by the window that handed it to
// the manager (TForm1::ControlOf); main thread only.
struct TControl {
  QPointer<QWidget> Widget;
};

class TForm1 : public QWidget, private TFormView {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* Parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Components, bound by name from the layout. Owned by the window.
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button5 = nullptr;

  // Sender must be a QPushButton (anything else, null included, throws
  // platform::EInvalidCast and changes nothing); then as TFormLogic's.
  void Button1Click(QObject* Sender);
  void Button5Click(QObject* Sender);

  // The control that stands for Widget (not null) in the manager: one per
  // widget, made on first use, owned by this window.
  TControl* ControlOf(QWidget* Widget);

  // The outer frame rectangle that the layout asks for.
  QRect OuterGeometry() const { return FOuterGeometry; }

  // The window's behaviour, for inspection; owned by the window.
  TFormLogic& Logic() { return FLogic; }

 public slots:
  // clicked() of Button1 and Button5, bound by name in the layout.
  void Button1Click();
  void Button5Click();

 protected:
  bool event(QEvent* Event) override;

 private:
  // TFormView: appends to Memo1 (CR LF, like a lone CR or LF, starts a new
  // line); with logging category "simplethreads.memo" enabled at info level,
  // each appended text is also logged, so that a test of the whole program
  // can read the memo. Enabling a control whose widget is gone does nothing.
  void AppendMemoLine(const std::string& Msg) override;
  void EnableControl(TControl& Control, bool Enabled) override;

  // The control of Sender, if it is a QPushButton; otherwise null.
  TControl* ButtonOf(QObject* Sender);

  // Sizes the client area to the outer size less the frame margins known so
  // far, and puts the frame's top-left corner at the outer position. Run
  // before the window is shown (margins not yet known: none assumed) and again
  // whenever the window system reports, for the window in its normal state,
  // margins other than those last fitted. A size or position that the user
  // gives the window later is kept.
  void FitFrame();

  // Declared before FLogic: the manager, which may hold pointers to these,
  // goes first.
  std::map<const QWidget*, std::unique_ptr<TControl>> FControls;
  std::vector<std::unique_ptr<TControl>> FRetiredControls;  // of widgets that are gone
  TFormLogic FLogic{*this};
  QRect FOuterGeometry;
  QMargins FFittedMargins;  // the margins that the current client size allows for
};
