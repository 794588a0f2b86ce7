// SPDX-License-Identifier: MIT
// Drives a running program's window from another process in the same Wine
// prefix (or on Windows): finds it, reports where its controls are on the
// screen so that a script can click them with real pointer events, reads its
// memo back, closes it, and measures a program's start-up, memory and idle
// processor time. Used by .ci/wine-e2e.sh, .ci/wine-installer.sh and
// bench/wine-startup.sh.
//
//   windriver wait-window CLASS [TIMEOUT_MS]   until a visible top-level window
//                                              of CLASS exists; prints its pid
//   windriver rect CLASS [BUTTON TEXT]         "x y w h" of the window (outer)
//                                              or of the button, screen pixels
//   windriver enabled CLASS BUTTON TEXT        prints 1 or 0
//   windriver memo CLASS                       the memo's text, one line each
//   windriver wait-memo CLASS LINE TIMEOUT_MS  until the memo has LINE
//   windriver watch-run CLASS BUTTON LINE TIMEOUT_MS
//         prints "armed", then waits for BUTTON to grey out (the caller clicks
//         it), then for LINE in the memo, then for BUTTON to be enabled again;
//         prints "disabled_ms D line_ms L enabled_ms E": D from armed to grey,
//         L from grey to LINE, E from LINE to enabled. LINE means one more
//         such line than the memo had when armed; fails if it comes before
//         the button greys out.
//   windriver watch-close CLASS BUTTON DELAY_MS|wm TIMEOUT_MS
//         prints "armed", waits for BUTTON to grey out (the caller clicks it),
//         then, given DELAY_MS, posts WM_CLOSE that long after; given "wm",
//         leaves the close to the caller (the window manager). Reads the memo
//         until the program has ended; prints "disabled_ms D close_ms C
//         gone_ms G exit X memo A|B|...": C from grey to the close posted
//         (-1 for wm), G from the close (or, for wm, from grey) to the end of
//         the process, X its exit status, and the last memo text it could
//         read. (A program that ends without pumping messages after the close
//         cannot answer a read any more; the memo is then as last seen.)
//   windriver close CLASS [TIMEOUT_MS]         posts WM_CLOSE; with a bound,
//         waits for the program to end and prints "exit X gone_ms G"
//   windriver idle-cpu CLASS SECONDS           processor time (user + kernel,
//         100 ns units) used by each of the program's threads over SECONDS;
//         prints "threads N cpu_100ns T"
//   windriver launch EXE CLASS [ARGS]          starts EXE, waits for its
//         visible window, reads its peak working set, closes it and waits for
//         it to end; prints "startup_ms S peak_ws_kb P exit E". A launch that
//         fails after the start ends the program it started.
//
// Every wait has its own bound and fails naming what never happened. Exit
// status: 0 done, 1 failed (with a message on standard error), 2 usage.
// Output is UTF-8 with LF line ends.
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& What) {
  std::fprintf(stderr, "windriver: %s\n", What.c_str());
  std::exit(1);
}

std::string Utf8(const std::wstring& Text) {
  if (Text.empty()) return {};
  const int Size = ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(Size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), Size,
                        nullptr, nullptr);
  return Out;
}

void Print(const std::string& Line) {
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

ULONGLONG NowMs() { return ::GetTickCount64(); }

// Polls Done every millisecond until it holds; fails with Never once Deadline
// (NowMs) has passed.
template <class F>
void PollUntil(ULONGLONG Deadline, F&& Done, const std::string& Never) {
  while (!Done()) {
    if (NowMs() >= Deadline) Fail(Never);
    ::Sleep(1);
  }
}

// A high-resolution clock for the durations the driver reports.
double NowMsExact() {
  static const LONGLONG Frequency = [] {
    LARGE_INTEGER F;
    ::QueryPerformanceFrequency(&F);
    return F.QuadPart;
  }();
  LARGE_INTEGER T;
  ::QueryPerformanceCounter(&T);
  return static_cast<double>(T.QuadPart) * 1000.0 / static_cast<double>(Frequency);
}

unsigned long ParseMs(const wchar_t* Text) {
  wchar_t* End = nullptr;
  const unsigned long Value = std::wcstoul(Text, &End, 10);
  if (!End || *End != 0) Fail("not a number: " + Utf8(Text));
  return Value;
}

HWND FindForm(const wchar_t* Class) {
  HWND Window = ::FindWindowW(Class, nullptr);
  return Window && ::IsWindowVisible(Window) ? Window : nullptr;
}

HWND FormOrFail(const wchar_t* Class) {
  HWND Window = FindForm(Class);
  if (!Window) Fail("no visible window of class " + Utf8(Class));
  return Window;
}

HWND WaitForm(const wchar_t* Class, unsigned long TimeoutMs) {
  const ULONGLONG Deadline = NowMs() + TimeoutMs;
  for (;;) {
    if (HWND Window = FindForm(Class)) return Window;
    if (NowMs() >= Deadline)
      Fail("no visible window of class " + Utf8(Class) + " within " + std::to_string(TimeoutMs) +
           " ms");
    ::Sleep(1);
  }
}

HWND ButtonOrFail(HWND Form, const wchar_t* Text) {
  HWND Button = ::FindWindowExW(Form, nullptr, L"Button", Text);
  if (!Button) Fail("no button \"" + Utf8(Text) + "\"");
  return Button;
}

HWND MemoOrFail(HWND Form) {
  HWND Memo = ::FindWindowExW(Form, nullptr, L"Edit", nullptr);
  if (!Memo) Fail("no memo (EDIT child)");
  return Memo;
}

// The memo's text. A read that fills its buffer may have been cut by text
// added between the length query and the read: read again with more room.
std::wstring MemoText(HWND Memo) {
  size_t Room = 256;
  for (;;) {
    DWORD_PTR Length = 0;
    if (!::SendMessageTimeoutW(Memo, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &Length))
      Fail("WM_GETTEXTLENGTH did not answer");
    if (Length + 1 > Room) Room = Length + 64;
    std::wstring Text(Room, L'\0');
    DWORD_PTR Got = 0;
    if (!::SendMessageTimeoutW(Memo, WM_GETTEXT, Room, reinterpret_cast<LPARAM>(Text.data()),
                               SMTO_ABORTIFHUNG, 5000, &Got))
      Fail("WM_GETTEXT did not answer");
    if (Got + 1 < Room) {
      Text.resize(Got);
      return Text;
    }
    Room *= 2;
  }
}

std::vector<std::wstring> Lines(const std::wstring& Text) {
  std::vector<std::wstring> Out;
  size_t Start = 0;
  while (Start <= Text.size()) {
    const size_t End = Text.find(L"\r\n", Start);
    if (End == std::wstring::npos) {
      Out.push_back(Text.substr(Start));
      break;
    }
    Out.push_back(Text.substr(Start, End - Start));
    Start = End + 2;
  }
  return Out;
}

size_t CountLine(HWND Memo, const wchar_t* Line) {
  size_t Count = 0;
  for (const std::wstring& L : Lines(MemoText(Memo)))
    if (L == Line) ++Count;
  return Count;
}

bool HasLine(HWND Memo, const wchar_t* Line) { return CountLine(Memo, Line) > 0; }

void PrintRect(HWND Window) {
  RECT R;
  if (!::GetWindowRect(Window, &R)) Fail("GetWindowRect failed");
  Print(std::to_string(R.left) + " " + std::to_string(R.top) + " " +
        std::to_string(R.right - R.left) + " " + std::to_string(R.bottom - R.top));
}

ULONGLONG Ticks(const FILETIME& T) {
  return (static_cast<ULONGLONG>(T.dwHighDateTime) << 32) | T.dwLowDateTime;
}

// Processor time of each thread of a process, by thread id.
std::vector<std::pair<DWORD, ULONGLONG>> ThreadTimes(DWORD Pid) {
  std::vector<std::pair<DWORD, ULONGLONG>> Out;
  HANDLE Snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (Snapshot == INVALID_HANDLE_VALUE) Fail("CreateToolhelp32Snapshot failed");
  THREADENTRY32 Entry{};
  Entry.dwSize = sizeof Entry;
  for (BOOL More = ::Thread32First(Snapshot, &Entry); More;
       More = ::Thread32Next(Snapshot, &Entry)) {
    if (Entry.th32OwnerProcessID != Pid) continue;
    HANDLE Thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, Entry.th32ThreadID);
    if (!Thread) Fail("OpenThread failed for thread " + std::to_string(Entry.th32ThreadID));
    FILETIME Creation, Exit, Kernel, User;
    if (!::GetThreadTimes(Thread, &Creation, &Exit, &Kernel, &User)) Fail("GetThreadTimes failed");
    ::CloseHandle(Thread);
    Out.emplace_back(Entry.th32ThreadID, Ticks(Kernel) + Ticks(User));
  }
  ::CloseHandle(Snapshot);
  return Out;
}

int Usage() {
  std::fputs(
      "usage: windriver wait-window|rect|enabled|memo|wait-memo|watch-run|close|idle-cpu|launch "
      "...\n",
      stderr);
  return 2;
}

int Run(int Argc, wchar_t** Argv) {
  if (Argc < 3) return Usage();
  const std::wstring Command = Argv[1];
  const wchar_t* Class = Argv[2];

  if (Command == L"wait-window") {
    HWND Form = WaitForm(Class, Argc > 3 ? ParseMs(Argv[3]) : 20000);
    DWORD Pid = 0;
    ::GetWindowThreadProcessId(Form, &Pid);
    Print(std::to_string(Pid));
    return 0;
  }
  if (Command == L"rect") {
    HWND Form = FormOrFail(Class);
    PrintRect(Argc > 3 ? ButtonOrFail(Form, Argv[3]) : Form);
    return 0;
  }
  if (Command == L"enabled" && Argc == 4) {
    Print(::IsWindowEnabled(ButtonOrFail(FormOrFail(Class), Argv[3])) ? "1" : "0");
    return 0;
  }
  if (Command == L"memo") {
    for (const std::wstring& Line : Lines(MemoText(MemoOrFail(FormOrFail(Class)))))
      Print(Utf8(Line));
    return 0;
  }
  if (Command == L"wait-memo" && Argc == 5) {
    HWND Memo = MemoOrFail(FormOrFail(Class));
    const unsigned long TimeoutMs = ParseMs(Argv[4]);
    const ULONGLONG Deadline = NowMs() + TimeoutMs;
    PollUntil(
        Deadline, [&] { return HasLine(Memo, Argv[3]); },
        "the memo did not get \"" + Utf8(Argv[3]) + "\" within " + std::to_string(TimeoutMs) +
            " ms");
    return 0;
  }
  if (Command == L"watch-run" && Argc == 6) {
    HWND Form = FormOrFail(Class);
    HWND Button = ButtonOrFail(Form, Argv[3]);
    HWND Memo = MemoOrFail(Form);
    const wchar_t* Line = Argv[4];
    const unsigned long TimeoutMs = ParseMs(Argv[5]);
    if (!::IsWindowEnabled(Button)) Fail("the button is disabled before the click");
    const size_t Before = CountLine(Memo, Line);
    const ULONGLONG Deadline = NowMs() + TimeoutMs;
    Print("armed");
    const double Armed = NowMsExact();
    PollUntil(
        Deadline, [&] { return !::IsWindowEnabled(Button); }, "the button never greyed out");
    const double Grey = NowMsExact();
    if (CountLine(Memo, Line) != Before)
      Fail("\"" + Utf8(Line) + "\" came before the button greyed out");
    PollUntil(
        Deadline, [&] { return CountLine(Memo, Line) != Before; },
        "the memo never got \"" + Utf8(Line) + "\"");
    const double Got = NowMsExact();
    PollUntil(
        Deadline, [&] { return ::IsWindowEnabled(Button) != FALSE; },
        "the button was not enabled again after \"" + Utf8(Line) + "\"");
    const double Enabled = NowMsExact();
    char Out[160];
    std::snprintf(Out, sizeof Out, "disabled_ms %.1f line_ms %.1f enabled_ms %.1f", Grey - Armed,
                  Got - Grey, Enabled - Got);
    Print(Out);
    return 0;
  }
  if (Command == L"watch-close" && Argc == 6) {
    HWND Form = FormOrFail(Class);
    HWND Button = ButtonOrFail(Form, Argv[3]);
    HWND Memo = MemoOrFail(Form);
    const bool ByDriver = std::wstring(Argv[4]) != L"wm";
    const unsigned long DelayMs = ByDriver ? ParseMs(Argv[4]) : 0;
    const unsigned long TimeoutMs = ParseMs(Argv[5]);
    DWORD Pid = 0;
    ::GetWindowThreadProcessId(Form, &Pid);
    HANDLE Process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid);
    if (!Process) Fail("OpenProcess failed, error " + std::to_string(::GetLastError()));
    if (!::IsWindowEnabled(Button)) Fail("the button is disabled before the click");
    const ULONGLONG Deadline = NowMs() + TimeoutMs;
    Print("armed");
    const double Armed = NowMsExact();
    PollUntil(
        Deadline, [&] { return !::IsWindowEnabled(Button); }, "the button never greyed out");
    const double Grey = NowMsExact();
    std::wstring Last = MemoText(Memo);
    // A read that the program does not answer within a short bound keeps the
    // text last seen.
    auto ReadMemo = [&] {
      DWORD_PTR Size = 0;
      if (!::SendMessageTimeoutW(Memo, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 50, &Size)) return;
      std::wstring Text(Size + 64, L'\0');
      DWORD_PTR Got = 0;
      if (!::SendMessageTimeoutW(Memo, WM_GETTEXT, Text.size(),
                                 reinterpret_cast<LPARAM>(Text.data()), SMTO_ABORTIFHUNG, 50, &Got))
        return;
      if (Got + 1 < Text.size()) Last.assign(Text.data(), Got);
    };
    double Closed = Grey;
    if (ByDriver) {
      while (NowMsExact() - Grey < DelayMs) {
        ReadMemo();
        ::Sleep(1);
      }
      Closed = NowMsExact();
      if (!::PostMessageW(Form, WM_CLOSE, 0, 0)) Fail("PostMessage(WM_CLOSE) failed");
    }
    while (::WaitForSingleObject(Process, 1) == WAIT_TIMEOUT) {
      if (NowMs() >= Deadline) Fail("the program did not end");
      if (::IsWindow(Memo)) ReadMemo();
    }
    const double Gone = NowMsExact();
    DWORD Exit = 0;
    ::GetExitCodeProcess(Process, &Exit);
    ::CloseHandle(Process);
    std::wstring Joined;
    for (const std::wstring& Line : Lines(Last)) Joined += (Joined.empty() ? L"" : L"|") + Line;
    char Out[200];
    std::snprintf(Out, sizeof Out, "disabled_ms %.1f close_ms %.1f gone_ms %.1f exit %lu memo ",
                  Grey - Armed, ByDriver ? Closed - Grey : -1.0, Gone - Closed,
                  static_cast<unsigned long>(Exit));
    Print(Out + Utf8(Joined));
    return 0;
  }
  if (Command == L"close" && Argc <= 4) {
    HWND Form = FormOrFail(Class);
    DWORD Pid = 0;
    ::GetWindowThreadProcessId(Form, &Pid);
    HANDLE Process =
        Argc == 4 ? ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Pid)
                  : nullptr;
    if (Argc == 4 && !Process)
      Fail("OpenProcess failed, error " + std::to_string(::GetLastError()));
    const double Start = NowMsExact();
    if (!::PostMessageW(Form, WM_CLOSE, 0, 0)) Fail("PostMessage(WM_CLOSE) failed");
    if (!Process) return 0;
    if (::WaitForSingleObject(Process, static_cast<DWORD>(ParseMs(Argv[3]))) != WAIT_OBJECT_0)
      Fail("the program did not end within " + Utf8(Argv[3]) + " ms of WM_CLOSE");
    const double Gone = NowMsExact();
    DWORD Exit = 0;
    ::GetExitCodeProcess(Process, &Exit);
    ::CloseHandle(Process);
    char Out[100];
    std::snprintf(Out, sizeof Out, "exit %lu gone_ms %.1f", static_cast<unsigned long>(Exit),
                  Gone - Start);
    Print(Out);
    return 0;
  }
  if (Command == L"idle-cpu" && Argc == 4) {
    DWORD Pid = 0;
    ::GetWindowThreadProcessId(FormOrFail(Class), &Pid);
    const auto Before = ThreadTimes(Pid);
    ::Sleep(static_cast<DWORD>(ParseMs(Argv[3]) * 1000));
    const auto After = ThreadTimes(Pid);
    ULONGLONG Used = 0;
    for (const auto& [Id, Time] : After) {
      ULONGLONG Start = 0;  // a thread that started meanwhile counts whole
      for (const auto& [OldId, OldTime] : Before)
        if (OldId == Id) Start = OldTime;
      Used += Time - Start;
    }
    Print("threads " + std::to_string(After.size()) + " cpu_100ns " + std::to_string(Used));
    return 0;
  }
  if (Command == L"launch" && Argc >= 4) {
    // Argv[2] is the program here, Argv[3] the class of its window.
    std::wstring CommandLine = L"\"" + std::wstring(Argv[2]) + L"\"";
    for (int I = 4; I < Argc; ++I) CommandLine += L" " + std::wstring(Argv[I]);
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Process{};
    const double Start = NowMsExact();
    if (!::CreateProcessW(Argv[2], CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &Startup, &Process))
      Fail("CreateProcess failed, error " + std::to_string(::GetLastError()));
    ::CloseHandle(Process.hThread);
    // A launch that gives up ends the program it started: left running, it
    // would keep the caller's output open (Wine hands it the driver's own
    // standard handles) and the next launch would share the machine with it.
    const auto GiveUp = [&Process](const std::string& What) {
      ::TerminateProcess(Process.hProcess, 1);
      ::WaitForSingleObject(Process.hProcess, 5000);
      Fail(What);
    };
    HWND Form = nullptr;
    const ULONGLONG Deadline = NowMs() + 20000;
    for (;;) {
      Form = FindForm(Argv[3]);
      DWORD Pid = 0;
      if (Form) ::GetWindowThreadProcessId(Form, &Pid);
      if (Form && Pid == Process.dwProcessId) break;
      if (::WaitForSingleObject(Process.hProcess, 0) == WAIT_OBJECT_0)
        Fail("the program ended before its window");
      if (NowMs() >= Deadline)
        GiveUp("no visible window of class " + Utf8(Argv[3]) + " within 20000 ms");
      ::Sleep(1);
    }
    const double Visible = NowMsExact();
    // Let the first paint and any start-up work finish before reading the peak.
    ::Sleep(1000);
    PROCESS_MEMORY_COUNTERS Memory{};
    Memory.cb = sizeof Memory;
    if (!::GetProcessMemoryInfo(Process.hProcess, &Memory, sizeof Memory))
      GiveUp("GetProcessMemoryInfo failed");
    ::PostMessageW(Form, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(Process.hProcess, 10000) != WAIT_OBJECT_0)
      GiveUp("the program did not end on WM_CLOSE");
    DWORD Exit = 0;
    ::GetExitCodeProcess(Process.hProcess, &Exit);
    ::CloseHandle(Process.hProcess);
    char Out[160];
    std::snprintf(Out, sizeof Out, "startup_ms %.1f peak_ws_kb %zu exit %lu", Visible - Start,
                  static_cast<size_t>(Memory.PeakWorkingSetSize / 1024),
                  static_cast<unsigned long>(Exit));
    Print(Out);
    return 0;
  }
  return Usage();
}

}  // namespace

int wmain(int Argc, wchar_t** Argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  return Run(Argc, Argv);
}
