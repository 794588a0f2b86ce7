// SPDX-License-Identifier: MIT
#include "uCommandLine.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <initializer_list>

#include "uVersion.h"

namespace {

const wchar_t* const Usage =
    L"Usage: simplethreads [options]\n"
    L"Sums 1..100 on a worker thread and shows the outcome in a window.\n"
    L"\n"
    L"Options:\n"
    L"  -h, --help     Displays help on commandline options.\n"
    L"  -v, --version  Displays version information.\n";

// Whether Arg is one of the option Names, with one dash or two (as the
// program elsewhere reads single-dash words as long options).
bool IsOption(const std::wstring& Arg, std::initializer_list<const wchar_t*> Names) {
  const std::size_t Dashes = Arg.rfind(L"--", 0) == 0 ? 2 : 1;
  for (const wchar_t* Name : Names) {
    if (Arg.compare(Dashes, std::wstring::npos, Name) == 0) return true;
  }
  return false;
}

bool IsAnOption(const std::wstring& Arg) { return Arg.size() > 1 && Arg[0] == L'-'; }

// Writes Text to Out: through the console where Out is one, else as UTF-8
// with the CR LF line ends of a Windows text stream. False if nothing could
// be written.
bool WriteText(HANDLE Out, const std::wstring& Text) {
  DWORD Mode = 0;
  DWORD Written = 0;
  if (::GetConsoleMode(Out, &Mode)) {
    return ::WriteConsoleW(Out, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr) &&
           Written == Text.size();
  }
  std::wstring Lines;
  for (const wchar_t Char : Text) {
    if (Char == L'\n') Lines += L'\r';
    Lines += Char;
  }
  const int Length = ::WideCharToMultiByte(CP_UTF8, 0, Lines.data(), static_cast<int>(Lines.size()),
                                           nullptr, 0, nullptr, nullptr);
  if (Length <= 0) return false;
  std::string Bytes(static_cast<std::size_t>(Length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Lines.data(), static_cast<int>(Lines.size()), Bytes.data(),
                        Length, nullptr, nullptr);
  for (std::size_t Done = 0; Done < Bytes.size(); Done += Written) {
    if (!::WriteFile(Out, Bytes.data() + Done, static_cast<DWORD>(Bytes.size() - Done), &Written,
                     nullptr) ||
        Written == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<TCommandLineAnswer> TCommandLine::Read(const std::vector<std::wstring>& Args) {
  bool Help = false;
  bool Version = false;
  const std::wstring* Stray = nullptr;
  for (const std::wstring& Arg : Args) {
    if (!IsAnOption(Arg)) {
      if (!Stray) Stray = &Arg;
    } else if (IsOption(Arg, {L"h", L"help", L"help-all"})) {
      Help = true;
    } else if (IsOption(Arg, {L"v", L"version"})) {
      Version = true;
    } else {
      return TCommandLineAnswer{1, true, L"simplethreads: unknown option '" + Arg + L"'\n" + Usage};
    }
  }
  if (Help) return TCommandLineAnswer{0, false, Usage};
  if (Stray) {
    return TCommandLineAnswer{
        1, true, L"simplethreads: unexpected argument '" + *Stray + L"'; see --help\n"};
  }
  if (Version) return TCommandLineAnswer{0, false, L"" SIMPLE_APP_VERSION_LINE L"\n"};
  return std::nullopt;
}

std::vector<std::wstring> TCommandLine::ProcessArguments() {
  std::vector<std::wstring> Args;
  int Count = 0;
  wchar_t** Argv = ::CommandLineToArgvW(::GetCommandLineW(), &Count);
  if (!Argv) return Args;
  for (int I = 1; I < Count; ++I) Args.emplace_back(Argv[I]);
  ::LocalFree(Argv);
  return Args;
}

// The standard handle first: a GUI program has one only when its starter
// gave it one, by a redirection to a file or a pipe. Then the console of the
// process that started it, where that has one (the text appears there, after
// the prompt that a command prompt prints at once, since it does not wait
// for a GUI program). Else a message box, the only thing left that a user
// sees.
void TCommandLine::Tell(const TCommandLineAnswer& Answer) {
  const HANDLE Std = ::GetStdHandle(Answer.IsError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (Std && Std != INVALID_HANDLE_VALUE && ::GetFileType(Std) != FILE_TYPE_UNKNOWN &&
      WriteText(Std, Answer.Text)) {
    return;
  }
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE Console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    const bool Written = Console != INVALID_HANDLE_VALUE && WriteText(Console, Answer.Text);
    if (Console != INVALID_HANDLE_VALUE) ::CloseHandle(Console);
    ::FreeConsole();
    if (Written) return;
  }
  ::MessageBoxW(nullptr, Answer.Text.c_str(), L"SimpleThreads",
                MB_OK | (Answer.IsError ? MB_ICONERROR : MB_ICONINFORMATION));
}
