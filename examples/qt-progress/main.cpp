// SPDX-License-Identifier: MIT
// A Qt Widgets program over SimpleThreads' tasks: a worker thread counts the
// primes below two million in 100 steps, driving the window's progress bar as
// it goes, while the window stays responsive; the count arrives in a label.
// "Cancel" ends the run under way, as often as runs are started: the worker
// goes on serving, and "Start" begins a new run. The window may close in the
// middle of a run: its owner's destruction cancels the task and drops what it
// would still deliver, without waiting for the worker.
//
// Unattended, it starts counting at once, cancels that run and the next as
// soon as the bar moves, counts a third time in full and quits by itself when
// done, printing one line; with --stay, the window stays open for the user's
// own runs.
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/qtbridge/uQtBridge.h>
#include <simplethreads/tasks/uTask.h>

using namespace simplethreads;

namespace {

constexpr int Limit = 2'000'000;
constexpr int Steps = 100;

bool IsPrime(int N) {
  if (N < 2) return false;
  for (int D = 2; D * D <= N; ++D)
    if (N % D == 0) return false;
  return true;
}

// The window. Main thread only. The worker is the program's and outlives the
// window; what the window's tasks deliver reaches it only while its owner
// (a member) exists, so closing it never waits for a run.
class TProgressWindow final : public QWidget {
 public:
  TProgressWindow(TSimpleThread& Worker, bool QuitWhenDone)
      : FWorker(Worker), FQuitWhenDone(QuitWhenDone) {
    setWindowTitle(QStringLiteral("SimpleThreads: progress from a worker"));
    auto* Layout = new QVBoxLayout(this);
    FBar->setRange(0, Steps);
    FStart->setText(QStringLiteral("Start"));
    FCancel->setText(QStringLiteral("Cancel"));
    FCancel->setEnabled(false);
    Layout->addWidget(FBar);
    Layout->addWidget(FResult);
    Layout->addWidget(FStart);
    Layout->addWidget(FCancel);
    QObject::connect(FStart, &QPushButton::clicked, this, [this] { Start(); });
    // Cancels only the run under way; the next Start runs in full.
    QObject::connect(FCancel, &QPushButton::clicked, this, [this] {
      FCancel->setEnabled(false);
      FRun.Cancel();
    });
  }

  // Main thread: starts a run on the worker.
  void Start() {
    FStart->setEnabled(false);
    FCancel->setEnabled(true);
    FBar->setValue(0);
    FResult->setText(QStringLiteral("Counting..."));
    // The work owns all it uses (nothing of the window): it runs on the
    // worker and hands back the count by returning it.
    FRun = RunTask(FWorker, FOwner, [](TTaskContext& Context) {
      int Primes = 0;
      for (int Step = 1; Step <= Steps && !Context.Cancelled(); ++Step) {
        for (int N = (Step - 1) * (Limit / Steps); N < Step * (Limit / Steps); ++N)
          Primes += IsPrime(N) ? 1 : 0;
        Context.Report(Step);
      }
      return Primes;
    });
    FRun.OnProgress([this](std::int64_t Step) { Progress(static_cast<int>(Step)); })
        .Then([this](int& Primes) { Finish(Primes); })
        .OnCancelled([this] { Cancelled(); });
  }

 private:
  // Main thread: the latest step counted (steps that came faster than the
  // window could show them are folded into this one).
  void Progress(int Step) {
    FBar->setValue(Step);
    // Unattended, the first runs are cancelled as soon as they show
    // progress, as a user would press the button.
    if (FQuitWhenDone && FCancelsLeft > 0 && FCancel->isEnabled()) {
      --FCancelsLeft;
      FCancel->click();
    }
  }

  // Main thread: a run was cancelled; unattended, the next one starts.
  void Cancelled() {
    FCancel->setEnabled(false);
    FStart->setEnabled(true);
    FResult->setText(QStringLiteral("Cancelled at step %1 of %2").arg(FBar->value()).arg(Steps));
    if (FQuitWhenDone) Start();
  }

  // Main thread: the end of a run. Its last step is on the bar already.
  void Finish(int Primes) {
    FCancel->setEnabled(false);
    FStart->setEnabled(true);
    FResult->setText(QStringLiteral("Primes below %1: %2").arg(Limit).arg(Primes));
    if (!FQuitWhenDone) return;
    std::printf("qt-progress: bar at %d of %d, primes below %d: %d\n", FBar->value(),
                FBar->maximum(), Limit, Primes);
    std::fflush(stdout);
    QApplication::quit();
  }

  TSimpleThread& FWorker;
  const bool FQuitWhenDone;
  QProgressBar* const FBar = new QProgressBar(this);
  QLabel* const FResult = new QLabel(this);
  QPushButton* const FStart = new QPushButton(this);
  QPushButton* const FCancel = new QPushButton(this);
  int FCancelsLeft = 2;  // unattended: how many more runs to cancel
  TTask<int> FRun;       // the run under way (or the last one)
  TTaskOwner FOwner;     // destroyed first: the window's deliveries stop here
};

class TPrimeWorker final : public TSimpleThread {
 public:
  TPrimeWorker() : TSimpleThread(/*AInitCOM=*/false) {}
};

}  // namespace

int main(int argc, char** argv) {
  const bool Stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  // In this order, and undone in the reverse order: the main thread, Qt's
  // application object, the bridge that runs main-thread calls from Qt's
  // loop, the dispatcher, the worker, the window.
  platform::SetMainThread();
  auto Application = std::make_unique<QApplication>(argc, argv);
  auto Bridge = std::make_unique<TQtBridge>();
  auto Dispatcher = std::make_unique<TSimpleUIScope>();
  auto Worker = platform::MakeNamedThread<TPrimeWorker>("PrimeCounter");
  auto Window = std::make_unique<TProgressWindow>(*Worker, /*QuitWhenDone=*/!Stay);
  Window->show();
  QTimer::singleShot(0, Window.get(), [&Window] { Window->Start(); });
  const int ExitCode = QApplication::exec();
  Window.reset();  // returns at once, even in the middle of a run
  Worker.reset();  // the run under way sees its cancel within a step
  Dispatcher.reset();
  Bridge.reset();
  Application.reset();
  return ExitCode;
}
