// SPDX-License-Identifier: MIT
// The program: one window, Form1, over the thread framework.
//
// Start-up and shutdown happen in a fixed order, written out here rather than
// left to the order of static construction and destruction:
//   command line pre-pass and display check, main thread, application object,
//   command line read, bridge, dispatcher, window, quit signals;
// and, once the window has been closed (by the user, or by SIGTERM, SIGINT or
// SIGHUP, which close it from the event loop), the window (its FormDestroy
// stops a summation in progress and delivers the outcome), the dispatcher
// (items still queued are released undelivered), the quit signals (until
// then a further signal is dropped; after, it has its default action), the
// bridge and the application object.
//
// Exit status: 0 when the window was closed or a quit signal ended the
// program; 1 for an unknown option or argument (with or without a display),
// or a failure to start; 2 when there is no display, no X server answers at
// the one named, no plugin has the platform named, or Qt's platform cannot
// start (Qt's own fatal message, turned into one line).
#include <signal.h>

#include <QtCore/QByteArray>
#include <QtCore/QEvent>
#include <QtCore/QMessageLogger>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QWindow>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "Unit1.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Lock.h"
#include "simplethreads/platform/MainThread.h"
#include "simplethreads/platform/ThreadAnnotations.h"
#include "simplethreads/qtbridge/uQtBridge.h"
#include "uApplication.h"
#include "uCommandLine.h"
#include "uDisplayCheck.h"
#include "uQuitSignals.h"
#include "uVersion.h"

using namespace simplethreads;

namespace {

// Drops what Qt logs while the application object only reads the command
// line on the offscreen platform (XDG_RUNTIME_DIR not set, ...): it is about a
// platform the user did not ask for. A fatal message still shows.
void QuietUnlessFatal(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  if (Type != QtFatalMsg) return;
  std::fprintf(stderr, "%s\n", qFormatLogMessage(Type, Context, Text).toLocal8Bit().constData());
}

// Qt's messages while the application object starts Qt's platform: held back,
// and shown once it has started; a fatal one (no platform could start, and Qt
// would abort) ends the program with one line and status 2 instead, naming
// Qt's first message as the reason. The start's arguments and environment are
// set before the handler is installed and only read after. Qt's own threads
// (the X connection's reader) may log too: the messages are guarded.
struct TStartMessages {
  QStringList Args;
  TDisplayCheck::TGetEnv Env;
  platform::TCriticalSection Lock;
  QStringList Formatted SIMPLE_GUARDED_BY(Lock);  // as Qt would print them
  QString FirstText SIMPLE_GUARDED_BY(Lock);
};
TStartMessages* StartMessages = nullptr;  // set on the main thread before the handler is installed

void HoldUnlessFatal(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
  platform::TLockGuard Guard(StartMessages->Lock);
  if (Type != QtFatalMsg) {
    StartMessages->Formatted << qFormatLogMessage(Type, Context, Text);
    if (StartMessages->FirstText.isEmpty()) StartMessages->FirstText = Text;
    return;
  }
  const QString Line = TDisplayCheck::StartFailedText(StartMessages->Args, StartMessages->Env,
                                                      StartMessages->FirstText);
  std::fputs(Line.toLocal8Bit().constData(), stderr);
  std::fflush(stdout);
  // Qt aborts once this returns; nothing made so far needs an orderly end.
  std::_Exit(2);
}

// Shows what was held and puts Qt's own output back.
void ReleaseStartMessages() {
  qInstallMessageHandler(nullptr);
  platform::TLockGuard Guard(StartMessages->Lock);
  for (const QString& Line : StartMessages->Formatted) {
    std::fprintf(stderr, "%s\n", Line.toLocal8Bit().constData());
  }
  StartMessages->Formatted.clear();
}

// Gives the windows the program's icon when the window it watches is first
// exposed, that is once it is on the screen. Given before, the icon's 360 KB
// (every size, as pixels) would reach the X server ahead of the window's map,
// and a window manager reads the icon before it shows the window's frame; a
// window manager takes it just as well when it changes later. Main thread.
class TIconOnFirstExpose final : public QObject {
 public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Expose) {
      Watched->removeEventFilter(this);
      TApplication::setWindowIcon(TApplication::ProgramIcon());
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before the application object: it would abort without a display. The
  // version needs no application object. Help lists Qt's options too, and an
  // unknown option is told from Qt's own only once Qt has taken those out: for
  // these, and when there is nothing to show a window on, the application
  // object is made on the offscreen platform and reads the command line only.
  QStringList Args;
  for (int I = 0; I < argc; ++I) Args << QString::fromLocal8Bit(argv[I]);
  const TDisplayCheck::TGetEnv Env = [](const char* Name) -> std::optional<QByteArray> {
    if (!qEnvironmentVariableIsSet(Name)) return std::nullopt;
    return qgetenv(Name);
  };
  // A display among the X platform's parameters is given to Qt as -display,
  // the one way Qt's X platform takes it; one from the command line comes
  // after one from the environment, so that it wins.
  std::optional<QStringList> QtArgs = TDisplayCheck::QtArguments(Args);
  if (const auto FromEnv = Env("QT_QPA_PLATFORM")) {
    QString Platform = QString::fromLocal8Bit(*FromEnv);
    if (const auto Display = TDisplayCheck::TakeDisplayParameter(Platform)) {
      qputenv("QT_QPA_PLATFORM", Platform.toLocal8Bit());
      if (!QtArgs) QtArgs = Args;
      QtArgs->insert(1, QStringLiteral("-display"));
      QtArgs->insert(2, *Display);
    }
  }
  if (QtArgs) Args = *QtArgs;
  if (TCommandLine::AsksForVersion(Args)) {
    std::fputs(TCommandLine::VersionText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  std::optional<QString> DisplayProblem;
  const bool Info = TCommandLine::AsksForInfo(Args);
  if (!Info) {
    if (TCommandLine::NoDisplay(
            Args, [](const char* Name) { return !qEnvironmentVariableIsEmpty(Name); })) {
      DisplayProblem = TCommandLine::NoDisplayText();
    } else {
      DisplayProblem = TDisplayCheck::Problem(Args, Env);
    }
  }
  const bool ReadOnly = Info || DisplayProblem;
  // The arguments made here (offscreen, or with a display parameter turned
  // into -display) and their argc live as long as the application object,
  // which keeps references to both; otherwise Qt gets main's own.
  std::vector<QByteArray> MadeArgs;
  std::vector<char*> MadeArgv;
  int MadeArgc = 0;
  if (ReadOnly) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietUnlessFatal);
    QtArgs = TCommandLine::OffscreenArguments(Args);
  }
  if (QtArgs) {
    for (const QString& Arg : *QtArgs) MadeArgs.push_back(Arg.toLocal8Bit());
    for (QByteArray& Arg : MadeArgs) MadeArgv.push_back(Arg.data());
    MadeArgc = static_cast<int>(MadeArgs.size());
    MadeArgv.push_back(nullptr);
  }
  int& AppArgc = QtArgs ? MadeArgc : argc;
  char** const AppArgv = QtArgs ? MadeArgv.data() : argv;
  TStartMessages Start{Args, Env, {}, {}, {}};
  if (!ReadOnly) {
    StartMessages = &Start;
    qInstallMessageHandler(HoldUnlessFatal);
  }

  platform::SetMainThread();
  // A failure to start (no thread, no window, no signal handler) ends the
  // program with one line and status 1, unwinding what was made so far in
  // the order below.
  try {
    // Qt's X connection writes its opening request to the display's socket:
    // on a socket that has already hung up, SIGPIPE would end the program
    // before Qt could say that it cannot connect. The disposition the program
    // started with comes back once the platform has started.
    struct sigaction PipeWas {};
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&Ignore.sa_mask);
    ::sigaction(SIGPIPE, &Ignore, &PipeWas);
    auto Application = std::make_unique<TApplication>(AppArgc, AppArgv);
    ::sigaction(SIGPIPE, &PipeWas, nullptr);
    if (!ReadOnly) ReleaseStartMessages();
    TApplication::setApplicationName(QStringLiteral("simplethreads"));
    TApplication::setApplicationVersion(QStringLiteral(SIMPLE_APP_FILE_VERSION));
    TApplication::setDesktopFileName(QStringLiteral("simplethreads"));
    if (const auto Exit = TCommandLine::Process(*Application)) return *Exit;
    // Only a command line that asks for nothing but the window gets here.
    if (DisplayProblem) {
      std::fputs(DisplayProblem->toLocal8Bit().constData(), stderr);
      return 2;
    }
    qInstallMessageHandler(nullptr);

    auto Bridge = std::make_unique<TQtBridge>();
    auto Dispatcher = std::make_unique<TSimpleUIScope>();

    auto Form1 = std::make_unique<TForm1>();  // FormCreate: the manager's worker starts and idles
    // A quit signal closes the window as the user would: the loop ends, and
    // the run in progress stops below while the window still exists.
    auto QuitSignals = std::make_unique<TQuitSignals>([&Form1](int) {
      if (Form1) Form1->close();
      TApplication::quit();  // also when the window was not shown yet
    });
    Form1->show();
    TIconOnFirstExpose IconOnFirstExpose;
    Form1->windowHandle()->installEventFilter(&IconOnFirstExpose);
    // Runs until the window is closed; closing hides the window, it does not
    // destroy it.
    const int ExitCode = TApplication::exec();

    // Signals that come while the run stops and the dispatcher drains are
    // dropped: the program is already ending the orderly way.
    Form1.reset();
    Dispatcher.reset();
    QuitSignals.reset();
    Bridge.reset();
    Application.reset();
    return ExitCode;
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "simplethreads: cannot start: %s\n", Error.what());
    return 1;
  } catch (...) {
    std::fputs("simplethreads: cannot start: unknown exception\n", stderr);
    return 1;
  }
}
