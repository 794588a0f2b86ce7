// SPDX-License-Identifier: MIT
#include "uDisplayCheck.h"

#include <dlfcn.h>

#include <QtCore/QLatin1String>

namespace {

// Qt takes its options with one dash or two, each value as the next argument;
// the last occurrence wins.
std::optional<QString> OptionValue(const QStringList& Args, const char* Name) {
  std::optional<QString> Value;
  const QString One = QLatin1Char('-') + QLatin1String(Name);
  const QString Two = QLatin1Char('-') + One;
  for (qsizetype I = 1; I + 1 < Args.size(); ++I) {
    if (Args[I] == One || Args[I] == Two) Value = Args[++I];
  }
  return Value;
}

// The X client library's entry points, by their documented signatures; the
// connection is opaque here.
using TConnect = void* (*)(const char* Name, int* Screen);
using THasError = int (*)(void* Connection);
using TDisconnect = void (*)(void* Connection);

}  // namespace

std::optional<QString> TDisplayCheck::XDisplayToCheck(const QStringList& Args, const TGetEnv& Env) {
  QString Platform;
  if (const auto FromArgs = OptionValue(Args, "platform")) {
    Platform = *FromArgs;
  } else if (const QByteArray FromEnv = Env("QT_QPA_PLATFORM"); !FromEnv.isEmpty()) {
    Platform = QString::fromLocal8Bit(FromEnv);
  } else if (Env("XDG_SESSION_TYPE") == "wayland") {
    return std::nullopt;
  } else {
    Platform = QStringLiteral("xcb");
  }
  // A platform may carry parameters after a colon ("xcb:..."); a list falls
  // back to its next entry.
  if (Platform.contains(QLatin1Char(';'))) return std::nullopt;
  if (Platform.section(QLatin1Char(':'), 0, 0) != QLatin1String("xcb")) return std::nullopt;
  if (const auto FromArgs = OptionValue(Args, "display")) return *FromArgs;
  return QString::fromLocal8Bit(Env("DISPLAY"));
}

TDisplayCheck::TAnswer TDisplayCheck::XServerAnswers(const QString& Name) {
  void* Library = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (Library == nullptr) return TAnswer::Unknown;
  const auto Connect = reinterpret_cast<TConnect>(::dlsym(Library, "xcb_connect"));
  const auto HasError = reinterpret_cast<THasError>(::dlsym(Library, "xcb_connection_has_error"));
  const auto Disconnect = reinterpret_cast<TDisconnect>(::dlsym(Library, "xcb_disconnect"));
  TAnswer Answer = TAnswer::Unknown;
  if (Connect != nullptr && HasError != nullptr && Disconnect != nullptr) {
    // An empty name must not fall back to DISPLAY: the caller has resolved it.
    const QByteArray Local = Name.toLocal8Bit();
    void* Connection = Connect(Local.constData(), nullptr);
    // xcb_connect never returns null: a failed connection is an object in an
    // error state, released like any other.
    Answer = HasError(Connection) == 0 ? TAnswer::Yes : TAnswer::No;
    Disconnect(Connection);
  }
  ::dlclose(Library);
  return Answer;
}

QString TDisplayCheck::NoServerText(const QString& Name) {
  const QString Where = Name.isEmpty() ? QStringLiteral("no X display is named (DISPLAY is empty)")
                                       : QStringLiteral(
                                             "no X server answers at display '%1'"
                                             " (a session that has ended?)")
                                             .arg(Name);
  return QStringLiteral(
             "simplethreads: %1; set DISPLAY to a running X server, or QT_QPA_PLATFORM=offscreen "
             "to run without a screen\n")
      .arg(Where);
}

std::optional<QString> TDisplayCheck::Problem(const QStringList& Args, const TGetEnv& Env) {
  const auto Name = XDisplayToCheck(Args, Env);
  if (!Name || XServerAnswers(*Name) != TAnswer::No) return std::nullopt;
  return NoServerText(*Name);
}
