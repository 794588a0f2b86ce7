// TCommandLine: the program's command line, read with Qt's parser.
//
// Options: -h/--help, --help-all (with Qt's own options), -v/--version. Qt's
// own options (-platform, -display, -style, ...) are taken out by the
// application object before the parser sees the rest; any other option or
// argument is an error.
//
// Two steps, because the application object needs a display:
//   1. before it exists, AsksForVersion and AsksForInfo tell whether the
//      command line asks only for the version (printed at once) or for help
//      (the program then makes the application object on the offscreen
//      platform), and NoDisplay says whether Qt would find no platform to
//      show a window on;
//   2. once it exists, Process reads the command line for real.
//
// Threads: main thread only. Holds no state.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <optional>

class QCoreApplication;

class TCommandLine final {
 public:
  TCommandLine() = delete;

  // What --version prints (one line, ending with a line break): the program's
  // name, the version record's file version and its product version.
  static QString VersionText();

  // The line printed, on standard error, when NoDisplay holds.
  static QString NoDisplayText();

  // Args: the whole command line, program name first. AsksForVersion: it
  // has -v or --version (then the program prints VersionText and ends, with
  // no application object at all). AsksForInfo: it has that, -h, --help or
  // --help-all.
  static bool AsksForVersion(const QStringList& Args);
  static bool AsksForInfo(const QStringList& Args);

  // True when none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM is set to
  // a non-empty value (as IsSet tells) and Args has no -platform option.
  static bool NoDisplay(const QStringList& Args, const std::function<bool(const char*)>& IsSet);

  // Reads the application's arguments. Prints help (and ends the process
  // with status 0, as Qt's parser does) or an error for an unknown option
  // (status 1). Returns the exit status when the program must end now
  // (--version: printed, 0; a stray argument: reported, 1), nothing when it
  // goes on to show its window.
  static std::optional<int> Process(const QCoreApplication& App);
};
