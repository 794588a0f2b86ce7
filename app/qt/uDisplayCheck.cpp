// SPDX-License-Identifier: MIT
#include "uDisplayCheck.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLatin1String>
#include <QtCore/QLibraryInfo>
#include <QtCore/QPluginLoader>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Qt takes its options with one dash or two, each value as the next argument;
// the last occurrence wins.
bool IsOption(const QString& Arg, const char* Name) {
  // Matches "-platform" and "--platform" for the name "platform", case-sensitively. The joined
  // form "--platform=xcb" does not match.
  const QString One = QLatin1Char('-') + QLatin1String(Name);
  return Arg == One || Arg == QLatin1Char('-') + One;
}

std::optional<QString> OptionValue(const QStringList& Args, const char* Name) {
  std::optional<QString> Value;
  for (qsizetype I = 1; I + 1 < Args.size(); ++I) {
    if (IsOption(Args[I], Name)) Value = Args[++I];
  }
  return Value;
}

// The platform named by the command line, else by QT_QPA_PLATFORM.
std::optional<QString> PlatformNamed(const QStringList& Args, const TDisplayCheck::TGetEnv& Env) {
  if (auto FromArgs = OptionValue(Args, "platform")) return FromArgs;
  // An empty variable counts as not set, while an empty value given on the command line has
  // already been returned above.
  if (const auto FromEnv = Env("QT_QPA_PLATFORM"); FromEnv && !FromEnv->isEmpty()) {
    return QString::fromLocal8Bit(*FromEnv);
  }
  return std::nullopt;
}

// A platform's name, without its parameters, as Qt compares it.
QString PluginName(const QString& Platform) {
  // "XCB:display=:57" gives "xcb". PlatformPlugins lowers its keys too, so the two can be compared
  // directly.
  return Platform.section(QLatin1Char(':'), 0, 0).toLower();
}

// Connects a stream socket to Address and closes it: true when something
// accepted.
bool Accepts(int Family, const sockaddr* Address, socklen_t Length) {
#ifdef SOCK_CLOEXEC
  const int Fd = ::socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  const int Fd = ::socket(Family, SOCK_STREAM, 0);  // no thread runs beside it yet
#endif
  if (Fd < 0) return false;
  const bool Connected = ::connect(Fd, Address, Length) == 0;
  ::close(Fd);
  return Connected;
}

// The X server of display Number on this machine: its abstract socket (which
// the X client library tries first on Linux), then its socket file.
bool LocalServerListens(unsigned Number) {
  // Display 57 gives "/tmp/.X11-unix/X57". Even a ten-digit number makes only 26 characters, which
  // fits sun_path with the abstract offset added, so the copy below needs no length check.
  const std::string Path = "/tmp/.X11-unix/X" + std::to_string(Number);
  for (const bool Abstract : {true, false}) {
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const std::size_t Offset = Abstract ? 1 : 0;  // sun_path[0] == 0: abstract
    std::memcpy(Address.sun_path + Offset, Path.data(), Path.size());
    // The length must stop exactly at the name's end: in an abstract address every byte counted
    // belongs to the name, so trailing zeros would name a different socket. For the file path, the
    // zeroed Address supplies the terminator. On Linux, X57 gives 2 + 1 + 18 = 21 bytes for the
    // abstract form and 20 for the file.
    const auto Length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Offset + Path.size());
    if (Accepts(AF_UNIX, reinterpret_cast<const sockaddr*>(&Address), Length)) return true;
  }
  return false;
}

bool TcpServerListens(const QByteArray& Host, unsigned Number) {
  addrinfo Hints{};
  // Asks for IPv4 and IPv6 addresses alike; the loop below tries them in turn and stops at the
  // first that accepts.
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  // Display 57 becomes port 6057. The sum stays a valid port because XServerListens turns away
  // numbers above 59535.
  const std::string Port = std::to_string(6000 + Number);
  // A host that cannot be resolved counts as not listening; there is no list to free on this path.
  if (::getaddrinfo(Host.constData(), Port.c_str(), &Hints, &Found) != 0) return false;
  bool Listens = false;
  for (const addrinfo* At = Found; At != nullptr && !Listens; At = At->ai_next) {
    Listens = Accepts(At->ai_family, At->ai_addr, At->ai_addrlen);
  }
  ::freeaddrinfo(Found);
  return Listens;
}

}  // namespace

std::optional<QString> TDisplayCheck::TakeDisplayParameter(QString& Platform) {
  static const QLatin1String Key(":display=");
  // A list is left whole because the parameter runs to the end of the value: in
  // "xcb:display=:0;offscreen" it would swallow the next entry.
  if (PluginName(Platform) != QLatin1String("xcb") || Platform.contains(QLatin1Char(';'))) {
    return std::nullopt;
  }
  const qsizetype At = Platform.indexOf(Key, 0, Qt::CaseInsensitive);
  if (At < 0) return std::nullopt;
  // In "xcb:display=:57" the key is found at 3 and is 9 long, so the name starts at 12 (":57") and
  // the cut at 3 leaves "xcb". The name must be copied before the cut. "xcb:display=" returns an
  // empty name, which is still a result and not "nothing".
  QString Name = Platform.mid(At + Key.size());
  Platform.truncate(At);
  return Name;
}

std::optional<QStringList> TDisplayCheck::QtArguments(const QStringList& Args) {
  QStringList Out;
  bool Changed = false;
  for (qsizetype I = 0; I < Args.size(); ++I) {
    Out << Args[I];
    // Arguments other than a platform option with a value are copied as they are. For that option
    // the value is consumed here too, so "prog -platform xcb:display=:57 file" becomes "prog
    // -platform xcb -display :57 file". As the last -display wins, one given further on still
    // overrides the inserted one.
    if (I == 0 || I + 1 >= Args.size() || !IsOption(Args[I], "platform")) continue;
    QString Platform = Args[++I];
    const auto Display = TakeDisplayParameter(Platform);
    Out << Platform;
    if (Display) {
      Out << QStringLiteral("-display") << *Display;
      Changed = true;
    }
  }
  if (!Changed) return std::nullopt;
  return Out;
}

std::optional<TDisplayCheck::TXDisplay> TDisplayCheck::XDisplayToCheck(const QStringList& Args,
                                                                       const TGetEnv& Env) {
  QString Platform;
  if (auto Named = PlatformNamed(Args, Env)) {
    Platform = *Named;
  } else if (Env("XDG_SESSION_TYPE") == QByteArray("wayland")) {
    return std::nullopt;
  } else {
    Platform = QStringLiteral("xcb");
  }
  // A platform may carry parameters after a colon ("xcb:..."); a list falls
  // back to its next entry.
  if (Platform.contains(QLatin1Char(';')) || PluginName(Platform) != QLatin1String("xcb")) {
    return std::nullopt;
  }
  // Only a separate -display option is read, not a display parameter inside the platform's value,
  // so Args should have been through QtArguments first.
  if (auto FromArgs = OptionValue(Args, "display"))
    return TXDisplay{*FromArgs, TXDisplay::TFrom::Option};
  // A DISPLAY that is set but empty is kept as Environment with an empty name, which lets
  // NoServerText tell it from an unset one.
  if (const auto FromEnv = Env("DISPLAY")) {
    return TXDisplay{QString::fromLocal8Bit(*FromEnv), TXDisplay::TFrom::Environment};
  }
  return TXDisplay{QString(), TXDisplay::TFrom::Unset};
}

// The display name's forms, as the X client library reads them:
// [protocol/][host]:number[.screen].
TDisplayCheck::TAnswer TDisplayCheck::XServerListens(const QString& Name) {
  if (Name.startsWith(QLatin1Char('/'))) return TAnswer::Unknown;  // a socket's own path
  // The last colon separates the number, since the host may hold colons itself: "::1:0" is host
  // "::1", display 0. An empty name, as an unset DISPLAY gives, has no colon and ends as No.
  const qsizetype Colon = Name.lastIndexOf(QLatin1Char(':'));
  if (Colon < 0) return TAnswer::No;
  QString Host = Name.left(Colon);
  QString Protocol;
  if (const qsizetype Slash = Host.indexOf(QLatin1Char('/')); Slash >= 0) {
    Protocol = Host.left(Slash).toLower();
    Host = Host.mid(Slash + 1);
  }
  bool IsNumber = false;
  // The screen is dropped: ":57.0" gives 57. A missing or negative number fails the conversion and
  // is answered No.
  const unsigned Number = Name.mid(Colon + 1).section(QLatin1Char('.'), 0, 0).toUInt(&IsNumber);
  if (!IsNumber || Number > 59535) return TAnswer::No;  // beyond the last TCP port
  if (Protocol == QLatin1String("unix") || (Protocol.isEmpty() && Host.isEmpty())) {
    return LocalServerListens(Number) ? TAnswer::Yes : TAnswer::No;
  }
  if (!Protocol.isEmpty() && Protocol != QLatin1String("tcp") &&
      Protocol != QLatin1String("inet") && Protocol != QLatin1String("inet6")) {
    return TAnswer::Unknown;
  }
  return TcpServerListens(Host.toLocal8Bit(), Number) ? TAnswer::Yes : TAnswer::No;
}

QString TDisplayCheck::NoServerText(const TXDisplay& Display) {
  QString Where;
  if (Display.From == TXDisplay::TFrom::Unset) {
    Where = QStringLiteral("no X display is named (DISPLAY is not set)");
  } else if (Display.Name.isEmpty()) {
    Where = QStringLiteral("no X display is named (DISPLAY is empty)");
  } else {
    Where = QStringLiteral("no X server answers at display '%1' (a session that has ended?)")
                .arg(Display.Name);
  }
  return QStringLiteral(
             "simplethreads: %1; set DISPLAY to a running X server, or QT_QPA_PLATFORM=offscreen "
             "to run without a screen\n")
      .arg(Where);
}

QStringList TDisplayCheck::PlatformPlugins(const QStringList& Folders) {
  QStringList Keys;
  for (const QString& Folder : Folders) {
    const QDir Dir(Folder);
    // A folder that does not exist lists no files and so adds no keys.
    for (const QString& File : Dir.entryList(QDir::Files)) {
      // Reads the metadata the file carries; the library is not loaded.
      const QPluginLoader Plugin(Dir.filePath(File));
      // The plugin's own JSON sits under "MetaData" in what Qt returns. A file that is no plugin
      // gives an empty object here, and so no keys.
      const QJsonObject MetaData = Plugin.metaData().value(QLatin1String("MetaData")).toObject();
      for (const auto& Key : MetaData.value(QLatin1String("Keys")).toArray()) {
        Keys << Key.toString().toLower();
      }
    }
  }
  Keys.sort();
  Keys.removeDuplicates();
  // A key that is not a string was converted to an empty one above; it is dropped here.
  Keys.removeAll(QString());
  return Keys;
}

QStringList TDisplayCheck::PlatformPluginFolders(const QStringList& Args, const TGetEnv& Env) {
  QStringList Folders;
  // The folder from the option or the variable is used as it stands, whereas the roots below get
  // "/platforms" appended.
  if (auto Option = OptionValue(Args, "platformpluginpath")) {
    Folders << *Option;
  } else if (const auto FromEnv = Env("QT_QPA_PLATFORM_PLUGIN_PATH");
             FromEnv && !FromEnv->isEmpty()) {
    Folders << QString::fromLocal8Bit(*FromEnv);
  }
  QStringList Roots;
  if (const auto PluginPath = Env("QT_PLUGIN_PATH")) {
    // Empty parts are skipped because each would turn into "/platforms" at the root of the file
    // system.
    Roots << QString::fromLocal8Bit(*PluginPath).split(QDir::listSeparator(), Qt::SkipEmptyParts);
  }
  Roots << QLibraryInfo::path(QLibraryInfo::PluginsPath);
  if (!Args.isEmpty()) Roots << QFileInfo(Args.constFirst()).absolutePath();
  for (const QString& Root : Roots) Folders << Root + QStringLiteral("/platforms");
  return Folders;
}

std::optional<QString> TDisplayCheck::UnknownPlatformText(const QStringList& Args,
                                                          const TGetEnv& Env,
                                                          const QStringList& Plugins) {
  const auto Named = PlatformNamed(Args, Env);
  if (!Named || Plugins.isEmpty()) return std::nullopt;
  const QStringList Entries = Named->split(QLatin1Char(';'), Qt::SkipEmptyParts);
  // One known entry is enough, since Qt falls back along the list: "nosuch;offscreen" passes if
  // offscreen is there. A value without entries, such as ";", reaches the message.
  for (const QString& Entry : Entries) {
    if (Plugins.contains(PluginName(Entry))) return std::nullopt;
  }
  // Both texts go in with one arg call, so a "%2" inside the platform's name is not replaced by
  // the plugin list.
  return QStringLiteral("simplethreads: Qt has no platform plugin '%1'; it has: %2\n")
      .arg(*Named, Plugins.join(QStringLiteral(", ")));
}

QString TDisplayCheck::StartFailedText(const QStringList& Args, const TGetEnv& Env,
                                       const QString& Reason) {
  // For X the text names the display and leaves Reason out.
  if (const auto Display = XDisplayToCheck(Args, Env)) {
    return QStringLiteral(
               "simplethreads: the X server at display '%1' refused the connection (or is no X "
               "server); set DISPLAY to a running X server that you may use, or "
               "QT_QPA_PLATFORM=offscreen to run without a screen\n")
        .arg(Display->Name);
  }
  const auto Named = PlatformNamed(Args, Env);
  // No name at this point means a Wayland session with no platform named, as XDisplayToCheck
  // returns a display for any other unnamed start.
  const QString Which = Named ? QStringLiteral("'%1'").arg(*Named) : QStringLiteral("chosen");
  const QString Why =
      Reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(Reason.simplified());
  return QStringLiteral(
             "simplethreads: Qt could not start the platform %1%2; set QT_QPA_PLATFORM to one "
             "that runs here, or to offscreen to run without a screen\n")
      .arg(Which, Why);
}

std::optional<QString> TDisplayCheck::Problem(const QStringList& Args, const TGetEnv& Env) {
  // UnknownPlatformText makes this test too, but by then the plugin files would have been read;
  // testing first spares an ordinary start that work.
  if (PlatformNamed(Args, Env)) {
    if (auto Text =
            UnknownPlatformText(Args, Env, PlatformPlugins(PlatformPluginFolders(Args, Env)))) {
      return Text;
    }
  }
  const auto Display = XDisplayToCheck(Args, Env);
  // Only a definite No stops the start; Unknown passes and is left to Qt. A display that is unset
  // has an empty name, which is answered No and so gets its text here.
  if (!Display || XServerListens(Display->Name) != TAnswer::No) return std::nullopt;
  return NoServerText(*Display);
}
