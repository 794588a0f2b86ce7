// SPDX-License-Identifier: MIT
// TCommandLine: the Windows program's command line: -h/--help and -v/--version, as the
// program elsewhere takes them; any other option or argument is an error.
//
// The program is a GUI program (no console of its own), so an answer goes
// where such a program's output can be seen: to the standard output or error
// it was given when that is a file or a pipe (a redirection), else to the
// console of the process that started it (a command prompt), else into a
// message box.
//
// Threads: the program's main thread, before anything else starts. Holds no
// state.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What the program says, and with what status it ends, instead of showing
// its window.
struct TCommandLineAnswer {
  int ExitCode = 0;
  bool IsError = false;  // for the standard error (and an error box)
  std::wstring Text;     // lines, each ending with L'\n'
};

class TCommandLine final {
 public:
  TCommandLine() = delete;

  // Reads Args (the arguments after the program's name). Nothing when the
  // program goes on to show its window. An unknown option ends with status 1
  // and the usage; else help wins (status 0), then a stray argument is an
  // error (status 1), then the version is printed (status 0).
  static std::optional<TCommandLineAnswer> Read(const std::vector<std::wstring>& Args);

  // The arguments of this process's command line, after the program's name.
  static std::vector<std::wstring> ProcessArguments();

  // Writes Answer.Text where it can be seen (see above).
  static void Tell(const TCommandLineAnswer& Answer);
};
