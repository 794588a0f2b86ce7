// SPDX-License-Identifier: MIT
// The Win32 window in this process, under the real message loop's handling
// (TApplication::ProcessMessage) and the real wake bridge: its share of the
// window tests (../common/FormBehaviourTests.h, through the adapter
// TWin32Window), and what only it has: its layout as built (classes, styles,
// frame, fonts), the keyboard's tab order, the system code page, and WM_CLOSE.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FormBehaviourTests.h"
#include "Unit1.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/winbridge/uWinBridge.h"
#include "uApplication.h"

using namespace simplethreads;
using namespace apptest;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

std::string Narrow(const std::wstring& Text) {
  std::string Result;
  for (wchar_t C : Text) Result.push_back(C < 128 ? static_cast<char>(C) : '?');
  return Result;
}

std::vector<std::wstring> MemoLines(const TMemo& Memo) {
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

// A control of a class the handlers do not accept.
class TOtherControl final : public TControl {
 public:
  using TControl::TControl;
};

}  // namespace

// The adapter of the shared window tests, and the fixture of the Win32 window's
// own. Outside the anonymous namespace: its name shows in the shared tests'
// names.
class TWin32Window : public TProgramFixture<TWinBridge, TForm1> {
 public:
  // BM_CLICK presses even a disabled button under Wine: a click of a
  // greyed-out button needs real input, which the Wine end-to-end run gives.
  static constexpr bool ClickIgnoresADisabledButton = false;
  // A click notification naming Button1's command but the memo as its
  // sender, sent and posted: it reaches Button1Click through the window
  // procedure, which throws.
  static constexpr std::size_t ThrowWays = 2;

  // Records the changes of one window by subclassing its memo and buttons:
  // EM_REPLACESEL (how lines are appended) and WM_ENABLE (sent on every change
  // of the enabled state). One watcher at a time; main thread only. It may
  // outlive the window.
  class TWatcher final {
   public:
    explicit TWatcher(TForm1& Form)
        : FForm(Form.Handle()), FButton1(Form.Button1->Handle()), FStart(steady_clock::now()) {
      Current = this;
      Hook(Form.Memo1->Handle(), "Memo1");
      Hook(Form.Button1->Handle(), "Button1");
      Hook(Form.Button5->Handle(), "Button5");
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
      std::string Name;
    };

    void Hook(HWND Window, const char* Name) {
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
        Self->Record({TChange::Line, Narrow(Text), ::IsWindowEnabled(Self->FButton1) != FALSE});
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

  // Senders that are no TButton.
  struct TNotButtons {
    explicit TNotButtons(TForm1& Form)
        : Other(Form.Memo1->Handle(), L"Other"), Senders{nullptr, Form.Memo1, &Other} {}
    TOtherControl Other;
    std::vector<TControl*> Senders;
  };

  void ThrowFromAHandler(std::size_t Way) {
    const WPARAM Command = MAKEWPARAM(TForm1::CommandId(*Form->Button1), BN_CLICKED);
    const auto Sender = reinterpret_cast<LPARAM>(Form->Memo1->Handle());
    if (Way == 0) {
      ::SendMessageW(Form->Handle(), WM_COMMAND, Command, Sender);
    } else {
      ASSERT_TRUE(::PostMessageW(Form->Handle(), WM_COMMAND, Command, Sender));
    }
  }

  TControl& Control(TPart Part) const {
    switch (Part) {
      case TPart::Memo1:
        return *Form->Memo1;
      case TPart::Button1:
        return *Form->Button1;
      case TPart::Button5:
        break;
    }
    return *Form->Button5;  // TPart::Button5
  }
  void Click(TPart Button) { ::SendMessageW(Control(Button).Handle(), BM_CLICK, 0, 0); }
  bool Enabled(TPart Part) const { return Control(Part).Enabled(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> Result;
    for (const std::wstring& Line : MemoLines(*Form->Memo1)) Result.push_back(Narrow(Line));
    return Result;
  }

  // Handles messages as the program's loop does until Done() holds or the
  // bound passes; returns Done(). A WM_QUIT is dropped: this is not the
  // program's loop (TApplication::Run is, where a test needs it).
  // Done is checked after each message, so a condition that messages bring
  // about (a line, a button's state) is seen as soon as it holds, and a
  // wake-up that never comes fails the wait instead of being papered over by
  // polling. Only a condition that no message signals (the worker's progress)
  // asks for Polled checks.
  bool PumpUntil(const std::function<bool()>& Done, milliseconds Bound = PumpBound,
                 TWake Wake = TWake::ByMessage) {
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
      const bool Polled = Wake == TWake::Polled && Left > 5;
      ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(Polled ? 5 : Left), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
  }
  void PumpFor(milliseconds Time) {
    PumpUntil([] { return false; }, Time);
  }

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
    PumpFor(milliseconds(50));  // let the window settle
  }
};

namespace {

using Form1Test = TWin32Window;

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
  EXPECT_EQ(MemoLines(*Form->Memo1), std::vector<std::wstring>{L"Memo1"});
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

namespace {

// The focus's history on this thread while it exists: each activation,
// focus change and tab key that reaches a window, with the time and the
// window's name. Printed by a test whose focus went astray, to say who moved
// it. One at a time; main thread only.
class TFocusLog {
 public:
  explicit TFocusLog(std::map<HWND, std::string> Names)
      : FNames(std::move(Names)), FStart(steady_clock::now()) {
    Current = this;
    FSent = ::SetWindowsHookExW(WH_CALLWNDPROC, &Sent, nullptr, ::GetCurrentThreadId());
    FTaken = ::SetWindowsHookExW(WH_GETMESSAGE, &Taken, nullptr, ::GetCurrentThreadId());
  }
  ~TFocusLog() {
    if (FSent) ::UnhookWindowsHookEx(FSent);
    if (FTaken) ::UnhookWindowsHookEx(FTaken);
    Current = nullptr;
  }
  TFocusLog(const TFocusLog&) = delete;
  TFocusLog& operator=(const TFocusLog&) = delete;

  void Note(const std::string& What) { Add(What); }
  std::string Text() const {
    std::string Result;
    for (const std::string& Line : FLines) Result += "\n  " + Line;
    return Result;
  }

 private:
  std::string Name(HWND Window) const {
    const auto Found = FNames.find(Window);
    if (Found != FNames.end()) return Found->second;
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%p", static_cast<void*>(Window));
    return Buffer;
  }
  void Add(const std::string& What) {
    char Time[32];
    std::snprintf(Time, sizeof Time, "%8.1f ms ",
                  std::chrono::duration<double, std::milli>(steady_clock::now() - FStart).count());
    FLines.push_back(Time + What);
  }
  void Record(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam, const char* How) {
    std::string What;
    switch (Message) {
      case WM_ACTIVATE:
        What = LOWORD(WParam) == WA_INACTIVE ? "WM_ACTIVATE inactive" : "WM_ACTIVATE active";
        What += ", other " + Name(reinterpret_cast<HWND>(LParam));
        break;
      case WM_ACTIVATEAPP:
        What = WParam ? "WM_ACTIVATEAPP on" : "WM_ACTIVATEAPP off";
        break;
      case WM_SETFOCUS:
        What = "WM_SETFOCUS, from " + Name(reinterpret_cast<HWND>(WParam));
        break;
      case WM_KILLFOCUS:
        What = "WM_KILLFOCUS, to " + Name(reinterpret_cast<HWND>(WParam));
        break;
      case WM_NEXTDLGCTL:
        What = WParam ? "WM_NEXTDLGCTL back" : "WM_NEXTDLGCTL forward";
        break;
      case WM_KEYDOWN:
      case WM_KEYUP:
        if (WParam != VK_TAB) return;
        What = Message == WM_KEYDOWN ? "Tab down" : "Tab up";
        break;
      default:
        return;
    }
    Add(Name(Window) + ": " + What + " (" + How + ")");
  }
  static LRESULT CALLBACK Sent(int Code, WPARAM WParam, LPARAM LParam) {
    if (Code == HC_ACTION && Current) {
      const auto& M = *reinterpret_cast<const CWPSTRUCT*>(LParam);
      Current->Record(M.hwnd, M.message, M.wParam, M.lParam, "sent");
    }
    return ::CallNextHookEx(nullptr, Code, WParam, LParam);
  }
  static LRESULT CALLBACK Taken(int Code, WPARAM WParam, LPARAM LParam) {
    if (Code == HC_ACTION && WParam == PM_REMOVE && Current) {
      const auto& M = *reinterpret_cast<const MSG*>(LParam);
      Current->Record(M.hwnd, M.message, M.wParam, M.lParam, "taken");
    }
    return ::CallNextHookEx(nullptr, Code, WParam, LParam);
  }

  static inline TFocusLog* Current = nullptr;
  const std::map<HWND, std::string> FNames;
  const steady_clock::time_point FStart;
  std::vector<std::string> FLines;
  HHOOK FSent = nullptr;
  HHOOK FTaken = nullptr;
};

}  // namespace

TEST_F(Form1Test, TabAndShiftTabMoveTheFocusThroughMemo1Button1Button5) {
  TFocusLog Log({{Form->Handle(), "Form1"},
                 {Form->Memo1->Handle(), "Memo1"},
                 {Form->Button1->Handle(), "Button1"},
                 {Form->Button5->Handle(), "Button5"},
                 {nullptr, "none"}});
  const HWND Window = Form->Handle();
  // A key reaches a control only while the window is the active one and the
  // control has the focus. Activation can change from outside the test (under
  // Wine, through the X server's focus events, which come after the change
  // they answer); while the window is inactive the focus is nobody's, and a
  // key sent then is lost. So each key waits until the window is active with
  // the focus where the key before left it.
  auto ActiveWithFocusOn = [&](const TControl& Control) {
    return ::GetForegroundWindow() == Window && ::GetActiveWindow() == Window &&
           ::GetFocus() == Control.Handle();
  };
  // Every message that a key press left in the queue has been handled: the
  // key-up, and the character that the loop's translation posts after it.
  auto Handled = [] { return (HIWORD(::GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) == 0; };
  auto SetShift = [](bool Down) {
    BYTE Keys[256];
    ::GetKeyboardState(Keys);
    Keys[VK_SHIFT] = Keys[VK_LSHIFT] = Down ? 0x80 : 0;
    ::SetKeyboardState(Keys);
  };
  // A key press on From, once the window is active with the focus there, as
  // the loop takes it off the queue, with Shift up or down.
  auto Press = [&](const TControl& From, bool Shift) {
    if (!PumpUntil([&] { return ActiveWithFocusOn(From); }, milliseconds(5000))) {
      ADD_FAILURE() << "the window was never active with the focus on " << Narrow(From.Name())
                    << "; what moved it:" << Log.Text();
      return false;
    }
    SetShift(Shift);
    Log.Note(Shift ? "Shift+Tab on " + Narrow(From.Name()) : "Tab on " + Narrow(From.Name()));
    ::PostMessageW(From.Handle(), WM_KEYDOWN, VK_TAB, 1);
    ::PostMessageW(From.Handle(), WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC0000001u));
    return true;
  };

  ::SetForegroundWindow(Window);
  ::SetFocus(Form->Memo1->Handle());
  struct TStep {
    bool Shift;
    const TControl* Next;
  };
  const TStep Steps[] = {
      {false, Form->Button1}, {false, Form->Button5}, {false, Form->Memo1},
      {true, Form->Button5},  {true, Form->Button1},  {true, Form->Memo1},
  };
  const TControl* From = Form->Memo1;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Narrow(Step.Next->Name()) + (Step.Shift ? " (Shift+Tab)" : " (Tab)"));
    ASSERT_TRUE(Press(*From, Step.Shift));
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == Step.Next->Handle(); }, milliseconds(5000)))
        << "the focus never reached it; what moved it:" << Log.Text();
    ASSERT_TRUE(PumpUntil(Handled, milliseconds(5000)))
        << "the key press's messages were never all handled";
    From = Step.Next;
  }
  ASSERT_TRUE(Press(*From, false));
  EXPECT_TRUE(PumpUntil(Handled, milliseconds(5000)))
      << "the key press's messages were never all handled";
  SetShift(false);
  // The tabs moved the focus; they typed nothing into the memo.
  EXPECT_EQ(MemoLines(*Form->Memo1), std::vector<std::wstring>{L"Memo1"});
}

// (That CR LF starts a new line is a shared test.)
TEST_F(Form1Test, AMessageIsConvertedFromTheSystemCodePage) {
  // A byte above 127 means what the system code page says it means.
  const UINT CodePage = ::GetACP();
  if (CodePage == 1252) {
    Form->Logic().AddMessage("caf\xE9");
    EXPECT_EQ(MemoLines(*Form->Memo1).back(), L"caf\u00E9");
  } else if (CodePage == 936) {
    Form->Logic().AddMessage("\xD6\xD0");
    EXPECT_EQ(MemoLines(*Form->Memo1).back(), L"\u4E2D");
  } else {
    GTEST_SKIP() << "no sample text for code page " << CodePage;
  }
}

// WM_CLOSE during a run, as the program's loop (TApplication::Run) sees it:
// the window hides and the loop ends with status 0; the window still exists,
// and destroying it then stops the run and delivers its outcome while the
// window is there.
TEST_F(Form1Test, CloseDuringARunEndsTheLoopWithStatus0AndTheOutcomeStillArrives) {
  Form->Logic().Mgt()->SumThread().SetTermPause(10000);
  TWatcher Watch(*Form);
  Click(TPart::Button1);
  ASSERT_TRUE(PumpUntil([&] { return Form->Logic().Mgt()->SumThread().Sum() > 0; }, PumpBound,
                        TWake::Polled))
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
  EXPECT_EQ(MemoLines(*Form->Memo1), std::vector<std::wstring>{L"Memo1"});

  const auto Start = steady_clock::now();
  Form.reset();
  EXPECT_LT(steady_clock::now() - Start, milliseconds(5000));  // not the 10 s pause
  const std::vector<TChange> Expected = {EnableChange("Button1", false), LineChange("Stop", false),
                                         EnableChange("Button1", true)};
  ASSERT_EQ(Watch.Changes, Expected);
  EXPECT_TRUE(Watch.Changes[1].FormExists);
}

}  // namespace

namespace apptest {
INSTANTIATE_TYPED_TEST_SUITE_P(Form1, FormBehaviour, TWin32Window);
}  // namespace apptest
