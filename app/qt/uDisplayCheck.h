// SPDX-License-Identifier: MIT
// TDisplayCheck: whether the window can be shown where the start asks, told
// before the application object exists: when Qt cannot start its platform,
// the application object's constructor aborts the process (a core file and
// status 134), typically under a stale DISPLAY left by a forwarded session
// that has ended, or with a platform name that no plugin has.
//
// Two checks, both cheap enough for every start:
//   - the platform named (the last -platform option, else QT_QPA_PLATFORM) is
//     looked up among the platform plugins Qt has, by the keys their files
//     carry (read from the files, none loaded); nothing is looked up when no
//     platform is named;
//   - a start that can end on nothing but the X platform ("xcb") has its
//     display's socket connected to and closed at once: no X handshake, which
//     Qt makes right after (on a forwarded display, a round trip over the
//     network). A server that accepts and then refuses the connection is left
//     to Qt; main turns Qt's fatal message into the same one line.
//
// The X platform is the one the platform named, or Qt's default, which is X
// unless XDG_SESSION_TYPE says "wayland" (Qt may then choose Wayland). A list
// of platforms ("xcb;offscreen") falls back by itself, and every other
// platform (offscreen, wayland, vnc, ...) is Qt's to start: none of them is
// checked against X.
//
// Qt's X platform takes its display from the -display option, else DISPLAY;
// it takes none among its parameters. The program also takes one there
// ("-platform xcb:display=:57"): QtArguments turns it into -display.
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

  // Reads an environment variable: nothing when it is not set.
  using TGetEnv = std::function<std::optional<QByteArray>(const char*)>;

  // Takes a "display=NAME" parameter (the rest of the value: a display name
  // holds colons) out of an X platform's value ("xcb:display=:57" becomes
  // "xcb") and returns NAME; nothing, and Platform unchanged, for any other.
  static std::optional<QString> TakeDisplayParameter(QString& Platform);

  // Args (program name first) with each -platform option's display parameter
  // given as a -display option right after it; nothing when none has one.
  static std::optional<QStringList> QtArguments(const QStringList& Args);

  // The X display that Qt will open: the -display option's value, else
  // DISPLAY; nothing when the start is not bound to the X platform (above).
  struct TXDisplay {
    enum class TFrom { Option, Environment, Unset };
    QString Name;
    TFrom From;
  };
  static std::optional<TXDisplay> XDisplayToCheck(const QStringList& Args, const TGetEnv& Env);

  enum class TAnswer { Yes, No, Unknown };
  // Whether something listens where the X display Name has its server: the
  // local socket (":N", "unix:N": the abstract one, then the file under
  // /tmp/.X11-unix) or TCP port 6000 + N on the host ("host:N", "tcp/host:N").
  // Unknown: a name of another kind (a socket's path, another protocol), left
  // to Qt. An empty or malformed name is No.
  static TAnswer XServerListens(const QString& Name);

  // The one line (with its line break) printed on standard error when no X
  // server listens at Display: what is wrong and what to do.
  static QString NoServerText(const TXDisplay& Display);

  // The keys of the platform plugins found in Folders (lower case, sorted,
  // each once), read from the plugin files without loading them.
  static QStringList PlatformPlugins(const QStringList& Folders);

  // The folders Qt looks in for platform plugins, in its order: the
  // -platformpluginpath option's, else QT_QPA_PLATFORM_PLUGIN_PATH's, then
  // "platforms" under each QT_PLUGIN_PATH entry, under Qt's plugin folder and
  // beside the program (Args[0]).
  static QStringList PlatformPluginFolders(const QStringList& Args, const TGetEnv& Env);

  // The line printed when no entry of the platform named (Args, Env) is among
  // Plugins; nothing when one is, when no platform is named, or when Plugins
  // is empty (nothing could be read: Qt is left to tell).
  static std::optional<QString> UnknownPlatformText(const QStringList& Args, const TGetEnv& Env,
                                                    const QStringList& Plugins);

  // The line printed when Qt reports that its platform could not start
  // (after these checks passed: an X server that refused the connection, a
  // platform of another kind that failed). Reason: Qt's first message while it
  // started, if any (Qt's reason, for a platform other than X).
  static QString StartFailedText(const QStringList& Args, const TGetEnv& Env,
                                 const QString& Reason);

  // What the program prints before it ends with status 2, or nothing when the
  // window can be shown as far as these checks can tell.
  static std::optional<QString> Problem(const QStringList& Args, const TGetEnv& Env);
};
