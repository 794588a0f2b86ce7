// The Win32 window in this process, under the real message loop's handling
// (TApplication::ProcessMessage) and the real wake bridge: its layout as
// built, the keyboard's tab order, the buttons' runs as the user sees them,
// its handlers' checks, exceptions in its window procedure, WM_CLOSE, and its
// destruction while a summation runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/Text.h"
#include "uApplication.h"
#include "uWinBridge.h"

using namespace simplethreads;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

std::string Narrow(const std::wstring& Text) {
  std::string Result;
  for (wchar_t C : Text) Result.push_back(C < 128 ? static_cast<char>(C) : '?');
  return Result;
}

std::vector<std::wstring> Lines(const TMemo& Memo) {
  std::vector<std::wstring> Result;
  const std::wstring Text = Memo.Text();
  std::size_t From = 0;
  for (;;) {
    const std::size_t At = Text.find(L"\r\n", From);
    Result.push_back(Text.substr(From, At == std::wstring::npos ? At : At - From));
    if (At == std::wstring::npos) return Result;
    From = At + 2;
  }
}

std::string Joined(const TMemo& Memo) {
  std::string Result;
  for (const std::wstring& Line : Lines(Memo))
    Result += (Result.empty() ? "" : " | ") + Narrow(Line);
  return Result;
}

// What the user could see change, in order: text arriving in the memo and the
// buttons' enabled state changing.
struct TChange {
  enum TKind { Line, Enabled } Kind;
  std::wstring What;  // the appended text, or the button's name
  bool On;            // Enabled: the new state; Line: whether Button1 was enabled then
  double AtMs = 0;    // since the watcher was made
  bool FormVisible = false;
  bool FormExists = false;

  bool operator==(const TChange& O) const { return Kind == O.Kind && What == O.What && On == O.On; }
};

std::ostream& operator<<(std::ostream& Out, const TChange& C) {
  return Out << (C.Kind == TChange::Line ? "line " : "enabled ") << Narrow(C.What) << " " << C.On;
}

TChange LineChange(const wchar_t* Text, bool Button1Enabled) {
  return {TChange::Line, Text, Button1Enabled};
}
TChange EnableChange(const wchar_t* Button, bool On) { return {TChange::Enabled, Button, On}; }

// Records the changes of one window by subclassing its memo and buttons:
// EM_REPLACESEL (how lines are appended) and WM_ENABLE (sent on every change
// of the enabled state). One watcher at a time; main thread only. It may
// outlive the window.
class TWatcher final {
 public:
  explicit TWatcher(TForm1& Form)
      : FForm(Form.Handle()), FButton1(Form.Button1->Handle()), FStart(steady_clock::now()) {
    Current = this;
    Hook(Form.Memo1->Handle(), L"Memo1");
    Hook(Form.Button1->Handle(), L"Button1");
    Hook(Form.Button5->Handle(), L"Button5");
  }
  ~TWatcher() {
    for (const auto& [Window, Hooked] : FHooked) {
      if (::IsWindow(Window)) {
        ::SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Hooked.Original));
      }
    }
    Current = nullptr;
  }
  TWatcher(const TWatcher&) = delete;
  TWatcher& operator=(const TWatcher&) = delete;

  std::vector<TChange> Changes;

 private:
  struct THooked {
    WNDPROC Original;
    std::wstring Name;
  };

  void Hook(HWND Window, const wchar_t* Name) {
    FHooked[Window] = {reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
                           Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure))),
                       Name};
  }

  void Record(TChange Change) {
    Change.AtMs = std::chrono::duration<double, std::milli>(steady_clock::now() - FStart).count();
    Change.FormExists = ::IsWindow(FForm) != FALSE;
    Change.FormVisible = Change.FormExists && ::IsWindowVisible(FForm);
    Changes.push_back(std::move(Change));
  }

  static LRESULT CALLBACK Procedure(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    TWatcher* Self = Current;
    const THooked& Hooked = Self->FHooked.at(Window);
    const LRESULT Result = ::CallWindowProcW(Hooked.Original, Window, Message, WParam, LParam);
    if (Message == EM_REPLACESEL) {
      std::wstring Text = reinterpret_cast<const wchar_t*>(LParam);
      if (Text.rfind(L"\r\n", 0) == 0) Text.erase(0, 2);
      Self->Record({TChange::Line, Text, ::IsWindowEnabled(Self->FButton1) != FALSE});
    } else if (Message == WM_ENABLE) {
      Self->Record({TChange::Enabled, Hooked.Name, WParam != FALSE});
    }
    return Result;
  }

  static inline TWatcher* Current = nullptr;
  const HWND FForm;
  const HWND FButton1;
  const steady_clock::time_point FStart;
  std::map<HWND, THooked> FHooked;
};

// Redirects std::cerr to a string while it lives.
class TCerrCapture final {
 public:
  TCerrCapture() : FOld(std::cerr.rdbuf(FText.rdbuf())) {}
  ~TCerrCapture() { std::cerr.rdbuf(FOld); }
  TCerrCapture(const TCerrCapture&) = delete;
  TCerrCapture& operator=(const TCerrCapture&) = delete;
  std::string Text() const { return FText.str(); }

 private:
  std::ostringstream FText;
  std::streambuf* FOld;
};

// The program's objects in the program's order; destroyed in reverse.
class Form1Test : public testing::Test {
 protected:
  void SetUp() override {
    try {
      Form = std::make_unique<TForm1>();
    } catch (const std::exception& E) {
      // Under Wine a window needs an X display: wine-run.sh passes on the one
      // that SIMPLE_WINE_DISPLAY names (.ci/mingw.sh starts a private Xvfb).
      FAIL() << "the window could not be created (" << E.what()
             << "); under Wine, set SIMPLE_WINE_DISPLAY to an X display";
    }
    Form->Show(SW_SHOWNORMAL);
    ASSERT_TRUE(::IsWindowVisible(Form->Handle()));
    Pump([] { return false; }, milliseconds(50));  // let the window settle
  }

  // Handles messages as the program's loop does until Done() holds or the
  // bound passes; returns Done(). A WM_QUIT is dropped: this is not the
  // program's loop (TApplication::Run is, where a test needs it).
  // Done is checked after each message, so a condition that messages bring
  // about (a line, a button's state) is seen as soon as it holds, and a
  // wake-up that never comes fails the wait instead of being papered over by
  // polling. Only a condition that no message signals (the worker's progress)
  // asks for Polled checks.
  bool Pump(const std::function<bool()>& Done, milliseconds Bound = milliseconds(30000),
            bool Polled = false) {
    const auto Deadline = steady_clock::now() + Bound;
    for (;;) {
      MSG Message;
      while (::PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
        if (Message.message == WM_QUIT) continue;
        TApplication::ProcessMessage(Message, Form ? Form->Handle() : nullptr);
        if (Done()) return true;
      }
      if (Done()) return true;
      const auto Now = steady_clock::now();
      if (Now >= Deadline) return false;
      const auto Left = std::chrono::duration_cast<milliseconds>(Deadline - Now).count();
      ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(Polled && Left > 5 ? 5 : Left),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }

  static void Click(const TControl& Button) { ::SendMessageW(Button.Handle(), BM_CLICK, 0, 0); }

  TWinBridge Bridge;
  TSimpleUIScope Dispatcher;
  std::unique_ptr<TForm1> Form;
};

std::wstring ClassOf(HWND Window) {
  wchar_t Name[64] = {};
  ::GetClassNameW(Window, Name, 64);
  std::wstring Result = Name;
  for (wchar_t& C : Result) C = static_cast<wchar_t>(std::towupper(C));
  return Result;
}

TEST_F(Form1Test, IsBuiltFromItsStoredLayout) {
  const HWND Window = Form->Handle();
  wchar_t ClassName[64] = {};
  ::GetClassNameW(Window, ClassName, 64);
  EXPECT_STREQ(ClassName, L"TForm1");
  wchar_t Caption[64] = {};
  ::GetWindowTextW(Window, Caption, 64);
  EXPECT_STREQ(Caption, L"Form1");
  EXPECT_EQ(::GetClassLongPtrW(Window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  EXPECT_EQ(::GetParent(Window), nullptr);

  // The outer frame is the layout's rectangle; the client area is what the
  // frame of these styles leaves inside it.
  RECT Outer;
  ASSERT_TRUE(::GetWindowRect(Window, &Outer));
  EXPECT_EQ(Outer.left, 211);
  EXPECT_EQ(Outer.top, 327);
  EXPECT_EQ(Outer.right - Outer.left, 429);
  EXPECT_EQ(Outer.bottom - Outer.top, 504);
  RECT Frame{0, 0, 0, 0};
  ASSERT_TRUE(::AdjustWindowRectEx(&Frame, static_cast<DWORD>(::GetWindowLongW(Window, GWL_STYLE)),
                                   FALSE,
                                   static_cast<DWORD>(::GetWindowLongW(Window, GWL_EXSTYLE))));
  RECT Client;
  ASSERT_TRUE(::GetClientRect(Window, &Client));
  EXPECT_EQ(Client.right, 429 - (Frame.right - Frame.left));
  EXPECT_EQ(Client.bottom, 504 - (Frame.bottom - Frame.top));

  struct TChild {
    const TControl* Control;
    const wchar_t* Name;
    const wchar_t* Class;
    RECT Bounds;  // left, top, right, bottom in client coordinates
    const wchar_t* Text;
  };
  const TChild Children[] = {
      {Form->Memo1, L"Memo1", L"EDIT", {8, 24, 8 + 193, 24 + 433}, L"Memo1"},
      {Form->Button1, L"Button1", L"BUTTON", {232, 32, 232 + 153, 32 + 25}, L"SumThread 100"},
      {Form->Button5, L"Button5", L"BUTTON", {232, 72, 232 + 153, 72 + 25}, L"SumThread -1"},
  };
  // The children, in z-order, which is the tab order.
  HWND Child = ::GetWindow(Window, GW_CHILD);
  for (const TChild& Expected : Children) {
    SCOPED_TRACE(Narrow(Expected.Name));
    ASSERT_NE(Expected.Control, nullptr);
    EXPECT_EQ(Expected.Control->Name(), Expected.Name);
    EXPECT_EQ(Child, Expected.Control->Handle());
    Child = ::GetWindow(Child, GW_HWNDNEXT);
    const HWND Handle = Expected.Control->Handle();
    EXPECT_EQ(::GetParent(Handle), Window);
    EXPECT_EQ(ClassOf(Handle), Expected.Class);
    EXPECT_EQ(Expected.Control->Text(), Expected.Text);
    EXPECT_TRUE(Expected.Control->Enabled());
    const LONG Style = ::GetWindowLongW(Handle, GWL_STYLE);
    EXPECT_TRUE(Style & WS_TABSTOP);
    EXPECT_TRUE(Style & WS_VISIBLE);
    RECT Bounds;
    ASSERT_TRUE(::GetWindowRect(Handle, &Bounds));
    ::MapWindowPoints(nullptr, Window, reinterpret_cast<POINT*>(&Bounds), 2);
    EXPECT_EQ(Bounds.left, Expected.Bounds.left);
    EXPECT_EQ(Bounds.top, Expected.Bounds.top);
    EXPECT_EQ(Bounds.right, Expected.Bounds.right);
    EXPECT_EQ(Bounds.bottom, Expected.Bounds.bottom);
    // The font the control was given: the logical font asked for.
    const auto Font = reinterpret_cast<HFONT>(::SendMessageW(Handle, WM_GETFONT, 0, 0));
    ASSERT_NE(Font, nullptr);
    LOGFONTW Logical{};
    ASSERT_EQ(::GetObjectW(Font, sizeof Logical, &Logical), static_cast<int>(sizeof Logical));
    EXPECT_STREQ(Logical.lfFaceName, L"MS Sans Serif");
    EXPECT_EQ(Logical.lfHeight, -11);
    EXPECT_EQ(Logical.lfWeight, FW_NORMAL);
    EXPECT_FALSE(Logical.lfItalic || Logical.lfUnderline || Logical.lfStrikeOut);
  }
  EXPECT_EQ(Child, nullptr);  // nothing else
  const LONG MemoStyle = ::GetWindowLongW(Form->Memo1->Handle(), GWL_STYLE);
  EXPECT_TRUE(MemoStyle & ES_MULTILINE);
  EXPECT_TRUE(MemoStyle & WS_VSCROLL);
  for (const TControl* Button :
       {static_cast<const TControl*>(Form->Button1), static_cast<const TControl*>(Form->Button5)}) {
    EXPECT_EQ(::GetWindowLongW(Button->Handle(), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  }
  EXPECT_EQ(Lines(*Form->Memo1), std::vector<std::wstring>{L"Memo1"});
  EXPECT_NE(Form->Logic().Mgt(), nullptr);  // FormCreate ran
}

// Where the system has the face (Windows; Wine with fonts-wine copied into
// its prefix, as wine-run.sh does), the font the controls draw with is the
// one asked for, not a stand-in.
TEST_F(Form1Test, TheControlsDrawWithMsSansSerifWhereTheSystemHasIt) {
  wchar_t Folder[MAX_PATH] = {};
  ASSERT_GT(::GetWindowsDirectoryW(Folder, MAX_PATH), 0u);
  const std::wstring FontFile = std::wstring(Folder) + L"\\Fonts\\sserife.fon";
  if (::GetFileAttributesW(FontFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no MS Sans Serif font file in this system's Fonts folder";
  }
  const HWND Handle = Form->Button1->Handle();
  const HDC Context = ::GetDC(Handle);
  ASSERT_NE(Context, nullptr);
  const HGDIOBJ Old =
      ::SelectObject(Context, reinterpret_cast<HFONT>(::SendMessageW(Handle, WM_GETFONT, 0, 0)));
  wchar_t Face[LF_FACESIZE] = {};
  ::GetTextFaceW(Context, LF_FACESIZE, Face);
  TEXTMETRICW Metrics{};
  ::GetTextMetricsW(Context, &Metrics);
  ::SelectObject(Context, Old);
  ::ReleaseDC(Handle, Context);
  EXPECT_STREQ(Face, L"MS Sans Serif");
  EXPECT_EQ(Metrics.tmHeight - Metrics.tmInternalLeading, 11);  // character height 11
  EXPECT_EQ(Metrics.tmHeight, 13);                              // the layout's text height
}

TEST_F(Form1Test, TabAndShiftTabMoveTheFocusThroughMemo1Button1Button5) {
  ::SetForegroundWindow(Form->Handle());
  ::SetFocus(Form->Memo1->Handle());
  ASSERT_EQ(::GetFocus(), Form->Memo1->Handle());

  // A key press as the loop takes it off the queue, with Shift up or down.
  auto Press = [&](bool Shift) {
    BYTE Keys[256];
    ::GetKeyboardState(Keys);
    Keys[VK_SHIFT] = Keys[VK_LSHIFT] = Shift ? 0x80 : 0;
    ::SetKeyboardState(Keys);
    ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_TAB, 1);
    ::PostMessageW(::GetFocus(), WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC0000001u));
  };
  struct TStep {
    bool Shift;
    const TControl* Next;
  };
  const TStep Steps[] = {
      {false, Form->Button1}, {false, Form->Button5}, {false, Form->Memo1},
      {true, Form->Button5},  {true, Form->Button1},  {true, Form->Memo1},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Narrow(Step.Next->Name()) + (Step.Shift ? " (Shift+Tab)" : " (Tab)"));
    Press(Step.Shift);
    EXPECT_TRUE(Pump([&] { return ::GetFocus() == Step.Next->Handle(); }, milliseconds(5000)))
        << "the focus never reached it";
    Pump([] { return false; }, milliseconds(20));  // the key-up, too
  }
  Press(false);
  Pump([] { return false; }, milliseconds(20));
  BYTE Keys[256];
  ::GetKeyboardState(Keys);
  Keys[VK_SHIFT] = Keys[VK_LSHIFT] = 0;
  ::SetKeyboardState(Keys);
  // The tabs moved the focus; they typed nothing into the memo.
  EXPECT_EQ(Lines(*Form->Memo1), std::vector<std::wstring>{L"Memo1"});
}

TEST_F(Form1Test, SumThread100GreysOutThenShowsSum5050AfterHalfASecondThenIsUsableAgain) {
  TWatcher Watch(*Form);
  Click(*Form->Button1);
  EXPECT_FALSE(Form->Button1->Enabled());
  ASSERT_TRUE(Pump([&] { return Form->Button1->Enabled(); }))
      << "Button1 was never enabled again; memo: " << Joined(*Form->Memo1);

  const std::vector<TChange> Expected = {EnableChange(L"Button1", false),
                                         LineChange(L"Sum:5050", false),
                                         EnableChange(L"Button1", true)};
  ASSERT_EQ(Watch.Changes, Expected);
  EXPECT_GE(Watch.Changes[1].AtMs, 500.0);  // 100 terms, each followed by a 5 ms pause
  std::printf("Sum:5050 arrived %.1f ms after the click\n", Watch.Changes[1].AtMs);

  Click(*Form->Button5);
  ASSERT_TRUE(Pump([&] { return Lines(*Form->Memo1).size() == 3; })) << Joined(*Form->Memo1);
  EXPECT_EQ(Lines(*Form->Memo1), (std::vector<std::wstring>{L"Memo1", L"Sum:5050", L"Err"}));
}

TEST_F(Form1Test, SumThreadMinus1GreysOutThenShowsErrAtOnceThenIsUsableAgain) {
  TWatcher Watch(*Form);
  Click(*Form->Button5);
  EXPECT_FALSE(Form->Button5->Enabled());
  ASSERT_TRUE(Pump([&] { return Form->Button5->Enabled(); }, milliseconds(5000)))
      << "Button5 was never enabled again; memo: " << Joined(*Form->Memo1);
  const std::vector<TChange> Expected = {EnableChange(L"Button5", false), LineChange(L"Err", true),
                                         EnableChange(L"Button5", true)};
  EXPECT_EQ(Watch.Changes, Expected);
  EXPECT_EQ(Lines(*Form->Memo1), (std::vector<std::wstring>{L"Memo1", L"Err"}));
}

TEST_F(Form1Test, SumThreadMinus1DuringARunGivesSumThenErrAndLeavesSumThread100Disabled) {
  TWatcher Watch(*Form);
  const TSumThread& Worker = Form->Logic().Mgt()->SumThread();
  Click(*Form->Button1);
  // The second click must come while the first run is summing: a start that
  // lands before the worker has taken the first would replace it in the slot.
  ASSERT_TRUE(Pump([&] { return Worker.Sum() > 0; }, milliseconds(30000), true))
      << "the run never began";
  Click(*Form->Button5);
  ASSERT_LT(Worker.Sum(), 5050);  // the last term was not added yet: still running at the click

  ASSERT_TRUE(Pump([&] { return Lines(*Form->Memo1).size() == 3; })) << Joined(*Form->Memo1);
  TSimpleUI::Flush();  // the second outcome's enable request, if not yet delivered
  EXPECT_EQ(Lines(*Form->Memo1), (std::vector<std::wstring>{L"Memo1", L"Sum:5050", L"Err"}));
  // Both outcomes enable the control stored last.
  const std::vector<TChange> Expected = {
      EnableChange(L"Button1", false), EnableChange(L"Button5", false),
      LineChange(L"Sum:5050", false), EnableChange(L"Button5", true), LineChange(L"Err", false)};
  EXPECT_EQ(Watch.Changes, Expected);
  EXPECT_FALSE(Form->Button1->Enabled());
  EXPECT_TRUE(Form->Button5->Enabled());
}

// A control of a class the handlers do not accept.
class TOtherControl final : public TControl {
 public:
  using TControl::TControl;
};

TEST_F(Form1Test, AHandlerGivenASenderThatIsNoButtonThrowsAndChangesNothing) {
  TOtherControl Other(Form->Memo1->Handle(), L"Other");
  TControl* const Senders[] = {nullptr, Form->Memo1, &Other};
  for (TControl* Sender : Senders) {
    EXPECT_THROW(Form->Button1Click(Sender), platform::EInvalidCast);
    EXPECT_THROW(Form->Button5Click(Sender), platform::EInvalidCast);
  }
  EXPECT_TRUE(Form->Button1->Enabled());
  EXPECT_TRUE(Form->Button5->Enabled());
  EXPECT_TRUE(Form->Memo1->Enabled());
  // Had any of them started a run, a line would come before this Err.
  Click(*Form->Button5);
  ASSERT_TRUE(Pump([&] { return Lines(*Form->Memo1).size() == 2; })) << Joined(*Form->Memo1);
  EXPECT_EQ(Lines(*Form->Memo1), (std::vector<std::wstring>{L"Memo1", L"Err"}));
}

// A click notification naming Button1's command but the memo as its sender
// reaches Button1Click through the window procedure, which throws: the
// exception stops there, is reported, and the window goes on.
TEST_F(Form1Test, AnExceptionInTheWindowProcedureIsReportedAndTheWindowGoesOn) {
  for (const bool Posted : {false, true}) {
    SCOPED_TRACE(Posted ? "posted" : "sent");
    TCerrCapture Stderr;
    const WPARAM Command = MAKEWPARAM(TForm1::CommandId(*Form->Button1), BN_CLICKED);
    const auto Sender = reinterpret_cast<LPARAM>(Form->Memo1->Handle());
    if (Posted) {
      ASSERT_TRUE(::PostMessageW(Form->Handle(), WM_COMMAND, Command, Sender));
      ASSERT_TRUE(Pump([&] { return !Stderr.Text().empty(); }, milliseconds(5000))) << "no report";
    } else {
      ::SendMessageW(Form->Handle(), WM_COMMAND, Command, Sender);
    }
    EXPECT_EQ(Stderr.Text(), "exception in event handler: EInvalidCast: Invalid class typecast\n");
  }
  EXPECT_TRUE(::IsWindow(Form->Handle()));
  EXPECT_TRUE(Form->Button1->Enabled());
  Click(*Form->Button5);
  ASSERT_TRUE(Pump([&] { return Form->Button5->Enabled() && Lines(*Form->Memo1).size() == 2; }))
      << Joined(*Form->Memo1);
  EXPECT_EQ(Lines(*Form->Memo1), (std::vector<std::wstring>{L"Memo1", L"Err"}));
}

TEST_F(Form1Test, AMessageIsConvertedFromTheSystemCodePageAndCrLfStartsNewLines) {
  Form->Logic().AddMessage("ClassName:EAbort\r\nTagID:0\r\nErrMsg:x");
  EXPECT_EQ(Lines(*Form->Memo1),
            (std::vector<std::wstring>{L"Memo1", L"ClassName:EAbort", L"TagID:0", L"ErrMsg:x"}));
  // A byte above 127 means what the system code page says it means.
  const UINT CodePage = ::GetACP();
  if (CodePage == 1252) {
    Form->Logic().AddMessage("caf\xE9");
    EXPECT_EQ(Lines(*Form->Memo1).back(), L"caf\u00E9");
  } else if (CodePage == 936) {
    Form->Logic().AddMessage("\xD6\xD0");
    EXPECT_EQ(Lines(*Form->Memo1).back(), L"\u4E2D");
  }
}

// WM_CLOSE during a run, as the program's loop (TApplication::Run) sees it:
// the window hides and the loop ends with status 0; the window still exists,
// and destroying it then stops the run and delivers its outcome while the
// window is there.
TEST_F(Form1Test, CloseDuringARunEndsTheLoopWithStatus0AndTheOutcomeStillArrives) {
  Form->Logic().Mgt()->SumThread().SetTermPause(10000);
  TWatcher Watch(*Form);
  Click(*Form->Button1);
  ASSERT_TRUE(Pump([&] { return Form->Logic().Mgt()->SumThread().Sum() > 0; }, milliseconds(30000), true))
      << "the run never began";
  ASSERT_TRUE(::PostMessageW(Form->Handle(), WM_CLOSE, 0, 0));
  // The bound: a thread timer that ends the loop with another code.
  const UINT_PTR Bound =
      ::SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(99); });
  ASSERT_NE(Bound, 0u);
  const int ExitCode = TApplication::Run(Form->Handle());
  ::KillTimer(nullptr, Bound);
  EXPECT_EQ(ExitCode, 0) << (ExitCode == 99 ? "the loop did not end within 10 s" : "");
  EXPECT_FALSE(::IsWindowVisible(Form->Handle()));
  EXPECT_TRUE(::IsWindow(Form->Handle()));
  EXPECT_EQ(Lines(*Form->Memo1), std::vector<std::wstring>{L"Memo1"});

  const auto Start = steady_clock::now();
  Form.reset();
  EXPECT_LT(steady_clock::now() - Start, milliseconds(5000));  // not the 10 s pause
  const std::vector<TChange> Expected = {
      EnableChange(L"Button1", false), LineChange(L"Stop", false), EnableChange(L"Button1", true)};
  ASSERT_EQ(Watch.Changes, Expected);
  EXPECT_TRUE(Watch.Changes[1].FormExists);
}

// Destroying the window while a summation runs: the outcome reaches the
// window while it still exists, and nothing of the manager's arrives later.
struct TDestroyCase {
  const char* Name;
  int TermPauseMs;
  int DelayMs;      // the loop runs this long between the click and the destruction
  bool ExpectStop;  // false: the run may not have begun yet
};

void PrintTo(const TDestroyCase& Case, std::ostream* Out) { *Out << Case.Name; }

class Form1DestroyTest : public Form1Test, public testing::WithParamInterface<TDestroyCase> {};

TEST_P(Form1DestroyTest, DeliversTheOutcomeBeforeTheWindowIsGoneAndNothingAfter) {
  const TDestroyCase& Case = GetParam();
  Form->Logic().Mgt()->SumThread().SetTermPause(Case.TermPauseMs);
  TWatcher Watch(*Form);
  const auto Start = steady_clock::now();
  Click(*Form->Button1);
  // A run expected to stop must have begun: gated on its first term.
  if (Case.ExpectStop) {
    ASSERT_TRUE(Pump([&] { return Form->Logic().Mgt()->SumThread().Sum() > 0; }, milliseconds(30000), true))
        << "the run never began";
  }
  if (Case.DelayMs > 0) Pump([] { return false; }, milliseconds(Case.DelayMs));
  ASSERT_LT(steady_clock::now() - Start, milliseconds(100 * Case.TermPauseMs));  // still summing
  Form.reset();

  // A run that had begun ended with srStopped, and its line and enable request
  // were delivered during the destruction, after the window was hidden and
  // before it was gone.
  std::vector<TChange> Expected = {EnableChange(L"Button1", false)};
  if (Watch.Changes.size() > 1 || Case.ExpectStop) {
    Expected.push_back(LineChange(L"Stop", false));
    Expected.push_back(EnableChange(L"Button1", true));
  }
  EXPECT_EQ(Watch.Changes, Expected);
  for (std::size_t I = 1; I < Watch.Changes.size(); ++I) {
    EXPECT_FALSE(Watch.Changes[I].FormVisible);
    EXPECT_TRUE(Watch.Changes[I].FormExists);
  }

  // The trap: every main-thread call from here on must be this barrier's. The
  // dispatcher delivers in posting order, one call at a time, so any item of
  // the manager still queued would reach the main thread first.
  std::atomic<bool> BarrierRan{false};
  TSimpleUI::Post(
      nullptr, [&](void*) { BarrierRan = true; }, nullptr);
  int LateCalls = 0;
  const auto Deadline = steady_clock::now() + std::chrono::seconds(20);
  while (!BarrierRan && steady_clock::now() < Deadline) {
    if (platform::CheckSynchronize(10) && !BarrierRan) ++LateCalls;
  }
  EXPECT_TRUE(BarrierRan) << "the barrier never ran";
  EXPECT_EQ(LateCalls, 0);
  Pump([] { return false; }, milliseconds(20));  // a wake-up left for the bridge finds nothing
  EXPECT_EQ(platform::QueuedMainThreadCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WhileSumming, Form1DestroyTest,
                         testing::Values(TDestroyCase{"RightAfterTheClick", 5, 0, false},
                                         TDestroyCase{"WellIntoTheRun", 10000, 300, true}),
                         [](const testing::TestParamInfo<TDestroyCase>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
