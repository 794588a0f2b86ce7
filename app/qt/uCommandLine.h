// SPDX-License-Identifier: MIT
// TCommandLine: the program's command line, read with Qt's parser.
//
// Options: -h/--help, --help-all (with Qt's own options), -v/--version. Qt's
// own options (-platform, -display, -style, ...) are taken out by the
// application object before the parser sees the rest; any other option or
// argument is an error.
//
// Two steps, because the application object needs a display:
//   1. before it exists, AsksForVersion and AsksForInfo tell whether the
//      command line asks only for the version (printed at once) or for help,
//      and NoDisplay says whether Qt would find no platform to show a window
//      on;
//   2. once it exists, Process reads the command line for real (Read, on the
//      arguments that Qt has left).
// Where step 1 finds nothing to show a window on, or the command line asks
// for help, the program makes its application object on the offscreen
// platform (with OffscreenArguments) only to run step 2: so that an unknown
// option is reported (status 1) with or without a display, and help and the
// version are answered without one.
//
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
  // a non-empty value (as IsSet tells) and Args has no -platform and no
  // -display option.
  static bool NoDisplay(const QStringList& Args, const std::function<bool(const char*)>& IsSet);

  // Args with every -platform option's value made "offscreen" and the X
  // platform's -display option taken out (no other platform takes it): what
  // the application object is given when it only reads the command line.
  static QStringList OffscreenArguments(const QStringList& Args);

  // What the arguments that Qt has left (program name first) ask for. Error:
  // an unknown option, a missing value or a stray argument, whatever else
  // they ask for; Message is then the line to print (with its line break).
  struct TReading {
    enum class TRequest { Run, Help, Version, Error };
    TRequest Request;
    QString Message;
  };
  static TReading Read(const QStringList& Args);

  // Reads the application's arguments. Prints help (and ends the process
  // with status 0, as Qt's parser does). Returns the exit status when the
  // program must end now (--version: printed, 0; an error: reported on
  // standard error, 1), nothing when it goes on to show its window.
  static std::optional<int> Process(const QCoreApplication& App);
};
