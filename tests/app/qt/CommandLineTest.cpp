// SPDX-License-Identifier: MIT
// The command line before the application object (when it asks only for help
// or the version, when Qt would find no display, what the application object
// is given when it only reads it), and once the application object has taken
// Qt's own options out: what it asks for, and what the program answers.
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uApplication.h"
#include "uCommandLine.h"

// Names the request in a failure's message. Found by argument-dependent
// lookup: the type belongs to a class of the global namespace.
void PrintTo(TCommandLine::TReading::TRequest Request, std::ostream* Out) {
  using enum TCommandLine::TReading::TRequest;
  switch (Request) {
    case Run:
      *Out << "Run";
      return;
    case Help:
      *Out << "Help";
      return;
    case Version:
      *Out << "Version";
      return;
    case Error:
      *Out << "Error";
      return;
  }
  *Out << "request " << static_cast<int>(Request);
}

namespace {

// Info: answered on the offscreen platform (help) or at once (the version).
// Version: answered before the application object, which only a command line
// of nothing but the version request is; any other goes to the parser proper,
// which answers --version too, or reports what it cannot read (status 1).
TEST(TCommandLine, AsksForInfo) {
  const struct {
    QStringList Args;
    bool Info;
    bool Version;
  } Cases[] = {
      {{"simplethreads"}, false, false},
      {{"simplethreads", "--help"}, true, false},
      {{"simplethreads", "-h"}, true, false},
      {{"simplethreads", "--help-all"}, true, false},
      {{"simplethreads", "--version"}, true, true},
      {{"simplethreads", "-v"}, true, true},
      // Qt's own options are unknown at this point and do not hide ours.
      {{"simplethreads", "-platform", "offscreen", "--version"}, true, false},
      {{"simplethreads", "-platform", "offscreen"}, false, false},
      {{"simplethreads", "-style", "fusion", "--bogus"}, false, false},
      // A version request with something wrong beside it is an error.
      {{"simplethreads", "--version", "--bogus"}, true, false},
      {{"simplethreads", "-v", "stray"}, true, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.join(' ').toStdString());
    EXPECT_EQ(TCommandLine::AsksForInfo(Case.Args), Case.Info);
    EXPECT_EQ(TCommandLine::AsksForVersion(Case.Args), Case.Version);
  }
}

TEST(TCommandLine, NoDisplay) {
  const struct {
    std::initializer_list<const char*> Set;
    QStringList Args;
    bool NoDisplay;
  } Cases[] = {
      {{}, {"simplethreads"}, true},
      {{"DISPLAY"}, {"simplethreads"}, false},
      {{"WAYLAND_DISPLAY"}, {"simplethreads"}, false},
      {{"QT_QPA_PLATFORM"}, {"simplethreads"}, false},
      {{}, {"simplethreads", "-platform", "offscreen"}, false},
      {{}, {"simplethreads", "--platform", "offscreen"}, false},
      {{}, {"simplethreads", "-platform"}, true},         // no value: Qt takes no platform from it
      {{}, {"simplethreads", "-display", ":57"}, false},  // the X display, named
      {{}, {"simplethreads", "--display", ":57"}, false},
      {{}, {"simplethreads", "-display"}, true},
      {{}, {"simplethreads", "-style", "fusion"}, true},
      {{"XDG_SESSION_TYPE"}, {"simplethreads"}, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.join(' ').toStdString());
    const auto IsSet = [&](const char* Name) {
      for (const char* Set : Case.Set) {
        if (std::strcmp(Set, Name) == 0) return true;
      }
      return false;
    };
    EXPECT_EQ(TCommandLine::NoDisplay(Case.Args, IsSet), Case.NoDisplay);
  }
}

TEST(TCommandLine, TheNoDisplayLineNamesTheVariablesAndTheOffscreenPlatform) {
  const QString Text = TCommandLine::NoDisplayText();
  EXPECT_EQ(Text.count('\n'), 1);
  EXPECT_TRUE(Text.endsWith('\n'));
  for (const char* Word : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "offscreen"}) {
    EXPECT_TRUE(Text.contains(QLatin1String(Word))) << Word;
  }
}

TEST(TCommandLine, OffscreenArgumentsMakeEveryPlatformOffscreenAndDropTheXDisplay) {
  const struct {
    QStringList Args;
    QStringList Offscreen;
  } Cases[] = {
      {{"simplethreads"}, {"simplethreads"}},
      {{"simplethreads", "-platform", "xcb", "--bogus"},
       {"simplethreads", "-platform", "offscreen", "--bogus"}},
      {{"simplethreads", "--platform", "wayland", "-platform", "xcb"},
       {"simplethreads", "--platform", "offscreen", "-platform", "offscreen"}},
      {{"simplethreads", "-display", ":5", "-style", "fusion", "--display", "h:1", "-v"},
       {"simplethreads", "-style", "fusion", "-v"}},
      // Without a value Qt takes neither; the parser reports what is left.
      {{"simplethreads", "--version", "-display"}, {"simplethreads", "--version", "-display"}},
      {{"simplethreads", "-platform"}, {"simplethreads", "-platform"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.join(' ').toStdString());
    EXPECT_EQ(TCommandLine::OffscreenArguments(Case.Args).join(' ').toStdString(),
              Case.Offscreen.join(' ').toStdString());
  }
}

// Read sees the arguments that Qt has left. A stray argument or an unknown
// option is an error whatever else is asked for; the message names it.
TEST(TCommandLine, ReadTellsTheRequestAndAnErrorNamesWhatIsWrong) {
  using enum TCommandLine::TReading::TRequest;
  const struct {
    QStringList Args;
    TCommandLine::TReading::TRequest Request;
    const char* Named;  // in the error's message
  } Cases[] = {
      {{"simplethreads"}, Run, nullptr},
      {{"simplethreads", "--help"}, Help, nullptr},
      {{"simplethreads", "-h"}, Help, nullptr},
      {{"simplethreads", "--help-all"}, Help, nullptr},
      {{"simplethreads", "--version"}, Version, nullptr},
      {{"simplethreads", "-v"}, Version, nullptr},
      {{"simplethreads", "--bogus"}, Error, "'bogus'"},
      {{"simplethreads", "stray"}, Error, "'stray'"},
      {{"simplethreads", "-v", "stray"}, Error, "'stray'"},
      {{"simplethreads", "stray", "--version"}, Error, "'stray'"},
      {{"simplethreads", "--version", "--bogus"}, Error, "'bogus'"},
      {{"simplethreads", "--help", "stray"}, Error, "'stray'"},
      {{"simplethreads", "--bogus", "--help"}, Error, "'bogus'"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.join(' ').toStdString());
    const auto Reading = TCommandLine::Read(Case.Args);
    EXPECT_EQ(Reading.Request, Case.Request);
    if (Reading.Request != Case.Request) continue;
    if (Case.Named == nullptr) {
      EXPECT_TRUE(Reading.Message.isEmpty()) << Reading.Message.toStdString();
    } else {
      const std::string Message = Reading.Message.toStdString();
      EXPECT_EQ(Reading.Message.count('\n'), 1) << Message;
      EXPECT_TRUE(Reading.Message.startsWith(QLatin1String("simplethreads: "))) << Message;
      EXPECT_TRUE(Reading.Message.contains(QLatin1String(Case.Named))) << Message;
    }
  }
}

// Redirects a C stream (stdout, stderr) into a temporary file while it lives.
class TFileCapture final {
 public:
  explicit TFileCapture(FILE* Stream) : FStream(Stream), FFile(std::tmpfile()) {
    std::fflush(FStream);
    FSaved = ::dup(::fileno(FStream));
    ::dup2(::fileno(FFile), ::fileno(FStream));
  }
  ~TFileCapture() {
    Restore();
    std::fclose(FFile);
  }
  TFileCapture(const TFileCapture&) = delete;
  TFileCapture& operator=(const TFileCapture&) = delete;

  // Ends the redirection and returns what was written.
  std::string Text() {
    Restore();
    std::string Out;
    std::rewind(FFile);
    for (int C; (C = std::fgetc(FFile)) != EOF;) Out += static_cast<char>(C);
    return Out;
  }

 private:
  void Restore() {
    if (FSaved < 0) return;
    std::fflush(FStream);
    ::dup2(FSaved, ::fileno(FStream));
    ::close(FSaved);
    FSaved = -1;
  }

  FILE* FStream;
  FILE* FFile;
  int FSaved = -1;
};

// The second pass, on the real application object: Qt takes its own options
// out of the command line first, so a version request beside them is
// answered, and an error beside them is still one.
TEST(TCommandLine, ProcessAnswersBesideQtsOwnOptions) {
  const struct {
    std::vector<const char*> Args;
    std::optional<int> Exit;
    std::string Out;
    const char* ErrNames;  // in the one line on standard error; none: nothing there
  } Cases[] = {
      {{"-platform", "offscreen", "--version"},
       0,
       TCommandLine::VersionText().toStdString(),
       nullptr},
      {{"-platform", "offscreen", "-style", "fusion", "-v"},
       0,
       TCommandLine::VersionText().toStdString(),
       nullptr},
      {{"-platform", "offscreen", "-v", "stray"}, 1, "", "'stray'"},
      {{"-platform", "offscreen", "-style", "fusion", "--bogus"}, 1, "", "'bogus'"},
      {{"-platform", "offscreen", "-style", "fusion"}, std::nullopt, "", nullptr},
  };
  for (const auto& Case : Cases) {
    std::vector<QByteArray> Storage{"simplethreads"};
    for (const char* Arg : Case.Args) Storage.emplace_back(Arg);
    std::vector<char*> Argv;
    for (QByteArray& Arg : Storage) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);
    int Argc = static_cast<int>(Storage.size());
    std::string Trace;
    for (const QByteArray& Arg : Storage) Trace += Arg.toStdString() + ' ';
    SCOPED_TRACE(Trace);

    TApplication App(Argc, Argv.data());
    // Nothing is asserted while the streams are redirected: a failure's
    // message would land in the capture.
    TFileCapture Out(stdout);
    TFileCapture Err(stderr);
    const auto Exit = TCommandLine::Process(App);
    const std::string ErrText = Err.Text();
    const std::string OutText = Out.Text();
    EXPECT_EQ(Exit, Case.Exit);
    EXPECT_EQ(OutText, Case.Out);
    if (Case.ErrNames == nullptr) {
      EXPECT_EQ(ErrText, "");
    } else {
      EXPECT_NE(ErrText.find(Case.ErrNames), std::string::npos) << ErrText;
      EXPECT_EQ(ErrText.find('\n'), ErrText.size() - 1) << ErrText;
    }
  }
}

}  // namespace
