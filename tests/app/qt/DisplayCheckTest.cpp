// SPDX-License-Identifier: MIT
// The display check before the application object: which starts it checks
// against an X server (only those bound to the X platform), and what it takes
// for an answer (the X connection's own, not a socket that merely accepts).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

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

// The display checked, readable in a failure's message.
std::string Shown(const std::optional<QString>& Display) {
  return Display ? "'" + Display->toStdString() + "'" : "no check";
}

TEST(TDisplayCheck, OnlyAStartBoundToTheXPlatformIsChecked) {
  using TEnv = std::map<std::string, QByteArray>;
  const struct {
    TEnv Env;
    QStringList Args;
    std::optional<QString> Checked;
  } Cases[] = {
      {{{"DISPLAY", ":99"}}, {}, ":99"},
      {{{"DISPLAY", "host:10.0"}, {"XDG_SESSION_TYPE", "x11"}}, {}, "host:10.0"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {}, ""},  // Qt's default is X: it finds no display
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "xcb"}}, {}, ":99"},
      // Other platforms, and a list that falls back by itself, are Qt's.
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}}, {}, std::nullopt},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "wayland"}}, {}, std::nullopt},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "xcb;offscreen"}}, {}, std::nullopt},
      {{{"DISPLAY", ":99"}, {"XDG_SESSION_TYPE", "wayland"}}, {}, std::nullopt},
      {{{"DISPLAY", ":99"}}, {"-platform", "offscreen"}, std::nullopt},
      // The command line wins over the environment, its last -platform over
      // an earlier one, and -display over DISPLAY, for X only.
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}}, {"-platform", "xcb"}, ":99"},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "xcb"}}, {"--platform", "vnc"}, std::nullopt},
      {{{"DISPLAY", ":99"}}, {"-platform", "xcb", "-platform", "offscreen"}, std::nullopt},
      {{{"DISPLAY", ":99"}}, {"-display", ":5"}, ":5"},
      {{{"DISPLAY", ":99"}}, {"--display", ":5", "-style", "fusion"}, ":5"},
      {{{"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", "offscreen"}}, {"-display", ":5"}, std::nullopt},
  };
  for (const auto& Case : Cases) {
    const QStringList Args = QStringList{"simplethreads"} + Case.Args;
    std::string Trace = Args.join(' ').toStdString();
    for (const auto& [Name, Value] : Case.Env) Trace += " " + Name + "=" + Value.toStdString();
    SCOPED_TRACE(Trace);
    const auto Env = [&Case](const char* Name) {
      const auto Found = Case.Env.find(Name);
      return Found == Case.Env.end() ? QByteArray() : Found->second;
    };
    EXPECT_EQ(Shown(TDisplayCheck::XDisplayToCheck(Args, Env)), Shown(Case.Checked));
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

TEST(TDisplayCheck, NoServerAtTheDisplayIsNo) {
  TOwnedDisplay Display;  // bound, not listening: a connection is refused
  ASSERT_GE(Display.Socket, 0) << "no free display number";
  EXPECT_EQ(TDisplayCheck::XServerAnswers(Display.Name), TDisplayCheck::TAnswer::No);
  EXPECT_EQ(TDisplayCheck::XServerAnswers(QString()), TDisplayCheck::TAnswer::No)
      << "an empty name must not fall back to DISPLAY";
  EXPECT_EQ(TDisplayCheck::XServerAnswers(QStringLiteral("not a display name")),
            TDisplayCheck::TAnswer::No);
}

// A socket that accepts and hangs up is no X server: the answer is the X
// connection's, which a check that only connects to the socket would miss.
TEST(TDisplayCheck, ASocketThatHangsUpIsNo) {
  TOwnedDisplay Display;
  ASSERT_GE(Display.Socket, 0) << "no free display number";
  ASSERT_EQ(::listen(Display.Socket, 1), 0);
  // Accepts one connection, reads the client's opening request and closes
  // (after the read: the client's write never meets a closed socket); reports
  // whether a connection came. The listening socket is shut down below if
  // none does, which ends accept.
  auto Accepted = std::async(std::launch::async, [Fd = Display.Socket] {
    const int Client = ::accept(Fd, nullptr, nullptr);
    if (Client < 0) return false;
    char Request[64];
    (void)::read(Client, Request, sizeof Request);
    ::close(Client);
    return true;
  });
  const auto Answer = TDisplayCheck::XServerAnswers(Display.Name);
  ::shutdown(Display.Socket, SHUT_RDWR);
  EXPECT_TRUE(Accepted.get()) << "the check never connected to the display's socket";
  EXPECT_EQ(Answer, TDisplayCheck::TAnswer::No);
}

TEST(TDisplayCheck, TheProblemIsOneLineThatNamesTheDisplayAndWhatToDo) {
  TOwnedDisplay Display;
  ASSERT_GE(Display.Socket, 0) << "no free display number";
  const auto Env = [&Display](const char* Name) {
    return std::strcmp(Name, "DISPLAY") == 0 ? Display.Name.toLocal8Bit() : QByteArray();
  };
  const auto Problem = TDisplayCheck::Problem({"simplethreads"}, Env);
  ASSERT_TRUE(Problem.has_value());
  EXPECT_EQ(Problem->count('\n'), 1);
  EXPECT_TRUE(Problem->endsWith('\n'));
  for (const QString& Word :
       {Display.Name, QStringLiteral("DISPLAY"), QStringLiteral("QT_QPA_PLATFORM=offscreen")}) {
    EXPECT_TRUE(Problem->contains(Word)) << Word.toStdString() << " in " << Problem->toStdString();
  }
  EXPECT_EQ(TDisplayCheck::NoServerText(QString()).count('\n'), 1);
}

}  // namespace
