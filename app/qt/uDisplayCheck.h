// SPDX-License-Identifier: MIT
// TDisplayCheck: whether the X server that Qt will show the window on
// answers, asked before the application object exists: when Qt's X platform
// cannot connect, the application object's constructor aborts the process (a
// core file and status 134), typically under a stale DISPLAY left by a
// forwarded session that has ended.
//
// Only a start that can end on nothing but the X platform ("xcb") is checked:
// the platform chosen by the last -platform option, else by QT_QPA_PLATFORM,
// else Qt's default, which is X unless XDG_SESSION_TYPE says "wayland" (Qt may
// then choose Wayland). A list of platforms ("xcb;offscreen") falls back by
// itself, and every other platform (offscreen, wayland, vnc, ...) is Qt's to
// start: none of them is checked against X.
//
// The check is the X client library's own connection (xcb_connect, the call
// Qt's X platform makes), so it reads the display name, the authorisation and
// the sockets exactly as Qt will. The library is loaded at run time (dlopen):
// Qt's X platform needs the same library, and where it is missing the check
// says nothing and leaves the failure to Qt.
//
// Threads: any thread; holds no state.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <optional>

class TDisplayCheck final {
 public:
  TDisplayCheck() = delete;

  // Reads an environment variable (empty when it is not set).
  using TGetEnv = std::function<QByteArray(const char*)>;

  // Args: the whole command line, program name first. The X display that Qt
  // will open (the -display option's value, else DISPLAY; possibly empty),
  // or nothing when the start is not bound to the X platform (see above).
  static std::optional<QString> XDisplayToCheck(const QStringList& Args, const TGetEnv& Env);

  enum class TAnswer { Yes, No, Unknown };
  // Connects to the X server Name names and disconnects at once. Unknown:
  // the X client library could not be loaded.
  static TAnswer XServerAnswers(const QString& Name);

  // The one line (with its line break) printed on standard error when no X
  // server answers at Name: what is wrong and what to do.
  static QString NoServerText(const QString& Name);

  // What the program prints before it ends with status 2, or nothing when the
  // window can be shown as far as this check can tell.
  static std::optional<QString> Problem(const QStringList& Args, const TGetEnv& Env);
};
