// SPDX-License-Identifier: MIT
// The checks before the application object: which starts are checked against
// an X server (only those bound to the X platform) and how (a connect to the
// display's socket, with no X handshake), the platform named against the
// plugins Qt has, a display given among the X platform's parameters, and the
// lines printed.
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "uDisplayCheck.h"

// Names the answer in a failure's message (found by argument-dependent
// lookup: the type belongs to a class of the global namespace).
void PrintTo(TDisplayCheck::TAnswer Answer, std::ostream* Out) {
  switch (Answer) {
    case TDisplayCheck::TAnswer::Yes:
      *Out << "Yes";
      return;
    case TDisplayCheck::TAnswer::No:
      *Out << "No";
      return;
    case TDisplayCheck::TAnswer::Unknown:
      *Out << "Unknown";
      return;
  }
  *Out << "answer " << static_cast<int>(Answer);
}

namespace {

using TFrom = TDisplayCheck::TXDisplay::TFrom;
using TEnv = std::map<std::string, QByteArray>;

TDisplayCheck::TGetEnv EnvOf(const TEnv& Env) {
  return [&Env](const char* Name) -> std::optional<QByteArray> {
    const auto Found = Env.find(Name);
    if (Found == Env.end()) return std::nullopt;
    return Found->second;
  };
}

std::string Traced(const QStringList& Args, const TEnv& Env) {
  std::string Trace = Args.join(' ').toStdString();
  for (const auto& [Name, Value] : Env) Trace += " " + Name + "=" + Value.toStdString();
  return Trace;
}

// The display checked and where its name came from, readable in a failure's
// message.
std::string Shown(const std::optional<TDisplayCheck::TXDisplay>& Display) {
  if (!Display) return "no check";
  const char* From = Display->From == TFrom::Option        ? "option"
                     : Display->From == TFrom::Environment ? "DISPLAY"
                                                           : "unset";
  return "'" + Display->Name.toStdString() + "' from " + From;
}

TEST(TDisplayCheck, OnlyAStartBoundToTheXPlatformIsChecked) {
  using TXDisplay = TDisplayCheck::TXDisplay;
  const struct {
    TEnv Env;
    QStringList Args;
    std::optional<TXDisplay> Checked;
  } Cases[] = {
      {{{"DISPLAY", ":99"}}, {}, TXDisplay{":99", TFrom::Environment}},
      {{{"DISPLAY", "host:10.0"}, {"XDG_SESSION_TYPE", "x11"}},
       {},
       TXDisplay{"host:10.0", TFrom::Environment}},
      // Qt's default is X: it finds no display, whether DISPLAY is unset or empty.
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {}, TXDisplay{"", TFrom::Unset}},
      {{{"DISPLAY", ""}}, {}, TXDisplay{"", TFrom::Environment}},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "xcb"}}, {}, TXDisplay{":99", TFrom::Environment}},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "XCB"}}, {}, TXDisplay{":99", TFrom::Environment}},
      // Other platforms, and a list that falls back by itself, are Qt's.
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}}, {}, std::nullopt},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "wayland"}}, {}, std::nullopt},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "xcb;offscreen"}}, {}, std::nullopt},
      {{{"DISPLAY", ":99"}, {"XDG_SESSION_TYPE", "wayland"}}, {}, std::nullopt},
      {{{"DISPLAY", ":99"}}, {"-platform", "offscreen"}, std::nullopt},
      // The command line wins over the environment, its last -platform over
      // an earlier one, and -display over DISPLAY (set or not), for X only.
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}},
       {"-platform", "xcb"},
       TXDisplay{":99", TFrom::Environment}},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "xcb"}}, {"--platform", "vnc"}, std::nullopt},
      {{{"DISPLAY", ":99"}}, {"-platform", "xcb", "-platform", "offscreen"}, std::nullopt},
      {{{"DISPLAY", ":99"}}, {"-display", ":5"}, TXDisplay{":5", TFrom::Option}},
      {{}, {"--display", ":5", "-style", "fusion"}, TXDisplay{":5", TFrom::Option}},
      {{}, {"-platform", "xcb", "-display", ":5"}, TXDisplay{":5", TFrom::Option}},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}}, {"-display", ":5"}, std::nullopt},
  };
  for (const auto& Case : Cases) {
    const QStringList Args = QStringList{"simplethreads"} + Case.Args;
    SCOPED_TRACE(Traced(Args, Case.Env));
    EXPECT_EQ(Shown(TDisplayCheck::XDisplayToCheck(Args, EnvOf(Case.Env))), Shown(Case.Checked));
  }
}

// Qt's X platform takes its display only from -display (or DISPLAY); a
// display among its parameters becomes that option, placed where the
// -platform option was so that a later -display still wins.
TEST(TDisplayCheck, ADisplayAmongTheXPlatformsParametersBecomesTheDisplayOption) {
  const struct {
    QStringList Args;
    std::optional<QStringList> QtArgs;
  } Cases[] = {
      {{"-platform", "xcb:display=:57"}, QStringList{"-platform", "xcb", "-display", ":57"}},
      {{"--platform", "xcb:display=host:10.0", "-display", ":3"},
       QStringList{"--platform", "xcb", "-display", "host:10.0", "-display", ":3"}},
      {{"-platform", "XCB:Display=:57"}, QStringList{"-platform", "XCB", "-display", ":57"}},
      {{"-style", "fusion", "-platform", "xcb:display=:57"},
       QStringList{"-style", "fusion", "-platform", "xcb", "-display", ":57"}},
      // Nothing to turn: no display parameter, another platform, a list, no value.
      {{"-platform", "xcb"}, std::nullopt},
      {{"-platform", "vnc:display=:57"}, std::nullopt},
      {{"-platform", "xcb:display=:57;offscreen"}, std::nullopt},
      {{"-platform"}, std::nullopt},
      {{"-display", ":57"}, std::nullopt},
  };
  for (const auto& Case : Cases) {
    const QStringList Args = QStringList{"simplethreads"} + Case.Args;
    SCOPED_TRACE(Args.join(' ').toStdString());
    const auto QtArgs = TDisplayCheck::QtArguments(Args);
    ASSERT_EQ(QtArgs.has_value(), Case.QtArgs.has_value());
    if (QtArgs) {
      EXPECT_EQ(QtArgs->join(' ').toStdString(),
                (QStringList{"simplethreads"} + *Case.QtArgs).join(' ').toStdString());
    }
  }
}

// An X display number whose socket this test owns (the abstract socket the
// X client library tries first on Linux); nobody else can serve it while the
// socket lives. Listening is up to the test.
class TOwnedDisplay final {
 public:
  TOwnedDisplay() {
    for (int Number = 4000 + ::getpid() % 1000; Number < 6000 && Socket < 0; ++Number) {
      const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un Address{};
      Address.sun_family = AF_UNIX;
      const std::string Path = "/tmp/.X11-unix/X" + std::to_string(Number);
      std::memcpy(Address.sun_path + 1, Path.data(), Path.size());  // sun_path[0] == 0: abstract
      const auto Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Path.size());
      if (::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), Length) == 0 &&
          ::access(Path.c_str(), F_OK) != 0) {
        Socket = Fd;
        Name = QStringLiteral(":%1").arg(Number);
      } else {
        ::close(Fd);
      }
    }
  }
  ~TOwnedDisplay() {
    if (Socket >= 0) ::close(Socket);
  }
  TOwnedDisplay(const TOwnedDisplay&) = delete;
  TOwnedDisplay& operator=(const TOwnedDisplay&) = delete;

  int Socket = -1;
  QString Name;
};

// A TCP port of an X display number on the loopback address that this test
// owns, listening or not as the test decides.
class TOwnedTcpDisplay final {
 public:
  TOwnedTcpDisplay() {
    for (unsigned Number = 4000 + static_cast<unsigned>(::getpid()) % 1000;
         Number < 6000 && Socket < 0; ++Number) {
      const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in Address{};
      Address.sin_family = AF_INET;
      Address.sin_port = htons(static_cast<std::uint16_t>(6000 + Number));
      Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0) {
        Socket = Fd;
        this->Number = Number;
      } else {
        ::close(Fd);
      }
    }
  }
  ~TOwnedTcpDisplay() {
    if (Socket >= 0) ::close(Socket);
  }
  TOwnedTcpDisplay(const TOwnedTcpDisplay&) = delete;
  TOwnedTcpDisplay& operator=(const TOwnedTcpDisplay&) = delete;

  int Socket = -1;
  unsigned Number = 0;
};

// What a listening socket got from the check: "nothing" when the check
// connected and hung up without a byte, "no connection" when it never
// connected, else the bytes' count.
std::string WhatTheServerGot(int Listening) {
  const int Flags = ::fcntl(Listening, F_GETFL);
  ::fcntl(Listening, F_SETFL, Flags | O_NONBLOCK);
  const int Client = ::accept(Listening, nullptr, nullptr);  // queued by now, if it came
  if (Client < 0) return "no connection";
  char Request[64];
  const auto Read = ::read(Client, Request, sizeof Request);  // the check has hung up
  ::close(Client);
  return Read == 0 ? "nothing" : std::to_string(Read) + " bytes";
}

TEST(TDisplayCheck, WhereNothingListensTheAnswerIsNo) {
  TOwnedDisplay Local;  // bound, not listening: a connection is refused
  ASSERT_GE(Local.Socket, 0) << "no free local display number";
  TOwnedTcpDisplay Tcp;
  ASSERT_GE(Tcp.Socket, 0) << "no free TCP display number";
  const QString TcpNumber = QString::number(Tcp.Number);
  const struct {
    QString Name;
    TDisplayCheck::TAnswer Answer;
  } Cases[] = {
      {Local.Name, TDisplayCheck::TAnswer::No},
      {QStringLiteral("unix") + Local.Name + QStringLiteral(".0"), TDisplayCheck::TAnswer::No},
      {QStringLiteral("127.0.0.1:") + TcpNumber, TDisplayCheck::TAnswer::No},
      {QStringLiteral("tcp/localhost:") + TcpNumber + QStringLiteral(".0"),
       TDisplayCheck::TAnswer::No},
      // An empty name must not fall back to DISPLAY; a malformed one is no display.
      {QString(), TDisplayCheck::TAnswer::No},
      {QStringLiteral("not a display name"), TDisplayCheck::TAnswer::No},
      {QStringLiteral(":x"), TDisplayCheck::TAnswer::No},
      // Forms this check does not read are Qt's to try.
      {QStringLiteral("/tmp/launch-abc/org.x:0"), TDisplayCheck::TAnswer::Unknown},
      {QStringLiteral("decnet/host:0"), TDisplayCheck::TAnswer::Unknown},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE("'" + Case.Name.toStdString() + "'");
    EXPECT_EQ(TDisplayCheck::XServerListens(Case.Name), Case.Answer);
  }
}

// The check costs a connect, not an X handshake: a socket that listens is an
// answer, and it is sent nothing (Qt makes the X connection right after).
TEST(TDisplayCheck, ASocketThatListensIsYesAndIsSentNothing) {
  TOwnedDisplay Local;
  ASSERT_GE(Local.Socket, 0) << "no free local display number";
  ASSERT_EQ(::listen(Local.Socket, 4), 0);
  TOwnedTcpDisplay Tcp;
  ASSERT_GE(Tcp.Socket, 0) << "no free TCP display number";
  ASSERT_EQ(::listen(Tcp.Socket, 4), 0);
  const struct {
    QString Name;
    int Socket;
  } Cases[] = {
      {Local.Name, Local.Socket},
      {Local.Name + QStringLiteral(".0"), Local.Socket},
      {QStringLiteral("localhost:%1").arg(Tcp.Number), Tcp.Socket},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE("'" + Case.Name.toStdString() + "'");
    EXPECT_EQ(TDisplayCheck::XServerListens(Case.Name), TDisplayCheck::TAnswer::Yes);
    EXPECT_EQ(WhatTheServerGot(Case.Socket), "nothing");
  }
}

// The platform plugins Qt has, by the keys their files carry, read without
// loading a plugin: the one these tests run on is among them.
TEST(TDisplayCheck, ThePlatformPluginsAreReadFromQtsFoldersWithoutLoadingThem) {
  const auto LoadedPlatformPlugins = [] {
    std::string Names;
    dl_iterate_phdr(
        [](dl_phdr_info* Info, size_t, void* Out) {
          const std::string Path = Info->dlpi_name ? Info->dlpi_name : "";
          if (Path.find("/platforms/") != std::string::npos)
            *static_cast<std::string*>(Out) += Path + " ";
          return 0;
        },
        &Names);
    return Names;
  };
  const std::string Before = LoadedPlatformPlugins();
  const QStringList Folders =
      TDisplayCheck::PlatformPluginFolders({"/opt/app/simplethreads"}, EnvOf({}));
  EXPECT_TRUE(Folders.contains(QStringLiteral("/opt/app/platforms")))
      << Folders.join(' ').toStdString();
  const QStringList Plugins = TDisplayCheck::PlatformPlugins(Folders);
  EXPECT_TRUE(Plugins.contains(QStringLiteral("offscreen"))) << Plugins.join(' ').toStdString();
  EXPECT_EQ(LoadedPlatformPlugins(), Before);
  // The option wins over the variable, and both come first.
  const TEnv Env{{"QT_QPA_PLATFORM_PLUGIN_PATH", "/env/platforms"}, {"QT_PLUGIN_PATH", "/a:/b"}};
  const QStringList FromEnv = TDisplayCheck::PlatformPluginFolders({"simplethreads"}, EnvOf(Env));
  EXPECT_EQ(FromEnv.mid(0, 3).join(' ').toStdString(), "/env/platforms /a/platforms /b/platforms");
  const QStringList FromOption = TDisplayCheck::PlatformPluginFolders(
      {"simplethreads", "-platformpluginpath", "/opt/p"}, EnvOf(Env));
  EXPECT_EQ(FromOption.constFirst().toStdString(), "/opt/p");
}

TEST(TDisplayCheck, APlatformNoPluginHasIsOneLineNamingItAndThoseQtHas) {
  const QStringList Plugins{"offscreen", "xcb"};
  const struct {
    TEnv Env;
    QStringList Args;
    bool Unknown;
  } Cases[] = {
      {{}, {"-platform", "bogus"}, true},
      {{{"QT_QPA_PLATFORM", "bogus"}}, {}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}}, {"-platform", "bogus"}, true},
      {{}, {"-platform", "bogus;nope"}, true},
      // Qt compares names in lower case, without their parameters; a list
      // starts if one entry does.
      {{}, {"-platform", "XCB"}, false},
      {{}, {"-platform", "offscreen:size=800x600"}, false},
      {{}, {"-platform", "bogus;offscreen"}, false},
      {{{"QT_QPA_PLATFORM", "bogus"}}, {"-platform", "xcb"}, false},
      {{{"QT_QPA_PLATFORM", ""}}, {}, false},  // Qt's default
      {{}, {}, false},
  };
  for (const auto& Case : Cases) {
    const QStringList Args = QStringList{"simplethreads"} + Case.Args;
    SCOPED_TRACE(Traced(Args, Case.Env));
    const auto Text = TDisplayCheck::UnknownPlatformText(Args, EnvOf(Case.Env), Plugins);
    ASSERT_EQ(Text.has_value(), Case.Unknown) << (Text ? Text->toStdString() : "");
    if (Text) {
      EXPECT_EQ(Text->count('\n'), 1);
      EXPECT_TRUE(Text->endsWith('\n'));
      EXPECT_TRUE(Text->contains(QStringLiteral("'bogus"))) << Text->toStdString();
      EXPECT_TRUE(Text->contains(QStringLiteral("offscreen, xcb"))) << Text->toStdString();
    }
  }
  // Where no plugin could be read, Qt is left to tell.
  EXPECT_FALSE(
      TDisplayCheck::UnknownPlatformText({"simplethreads", "-platform", "bogus"}, EnvOf({}), {}));
}

// Each line says what is wrong, naming the display or the platform, and what
// to do, on one line.
TEST(TDisplayCheck, TheLinesNameWhatIsWrongAndWhatToDo) {
  using TXDisplay = TDisplayCheck::TXDisplay;
  const TEnv X{{"DISPLAY", ":57"}};
  const TEnv Wayland{{"QT_QPA_PLATFORM", "wayland"}};
  const struct {
    const char* What;
    QString Text;
    std::initializer_list<const char*> Words;
  } Cases[] = {
      {"display unset",
       TDisplayCheck::NoServerText(TXDisplay{"", TFrom::Unset}),
       {"DISPLAY is not set", "QT_QPA_PLATFORM=offscreen"}},
      {"display empty",
       TDisplayCheck::NoServerText(TXDisplay{"", TFrom::Environment}),
       {"DISPLAY is empty", "QT_QPA_PLATFORM=offscreen"}},
      {"no server",
       TDisplayCheck::NoServerText(TXDisplay{"host:10.0", TFrom::Option}),
       {"'host:10.0'", "DISPLAY", "QT_QPA_PLATFORM=offscreen"}},
      {"X refused",
       TDisplayCheck::StartFailedText({"simplethreads"}, EnvOf(X), "could not connect"),
       {"':57'", "refused", "QT_QPA_PLATFORM=offscreen"}},
      {"other platform failed",
       TDisplayCheck::StartFailedText({"simplethreads"}, EnvOf(Wayland),
                                      "Failed to create wl_display\n"),
       {"'wayland'", "(Failed to create wl_display)", "offscreen"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(Case.Text.count('\n'), 1) << Case.Text.toStdString();
    EXPECT_TRUE(Case.Text.endsWith('\n'));
    for (const char* Word : Case.Words) {
      EXPECT_TRUE(Case.Text.contains(QLatin1String(Word)))
          << Word << " in " << Case.Text.toStdString();
    }
  }
}

// The whole check: an unknown platform is told before any display, and a
// display where nothing listens gets the line that names it.
TEST(TDisplayCheck, TheProblemIsTheFirstCheckThatFails) {
  TOwnedDisplay Display;
  ASSERT_GE(Display.Socket, 0) << "no free display number";
  const TEnv Env{{"DISPLAY", Display.Name.toLocal8Bit()}};
  const auto NoServer = TDisplayCheck::Problem({"simplethreads"}, EnvOf(Env));
  ASSERT_TRUE(NoServer.has_value());
  EXPECT_TRUE(NoServer->contains("'" + Display.Name + "'")) << NoServer->toStdString();
  const auto Unknown = TDisplayCheck::Problem({"simplethreads", "-platform", "bogus"}, EnvOf(Env));
  ASSERT_TRUE(Unknown.has_value());
  EXPECT_TRUE(Unknown->contains(QStringLiteral("'bogus'"))) << Unknown->toStdString();
  EXPECT_FALSE(TDisplayCheck::Problem({"simplethreads", "-platform", "offscreen"}, EnvOf(Env)));
}

}  // namespace
