// SPDX-License-Identifier: MIT
// A Qt Widgets program over SimpleThreads: a worker thread counts the primes
// below two million in 100 steps, driving the window's progress bar as it
// goes, while the window stays responsive; the count arrives in a label.
// "Cancel" ends the run under way, as often as runs are started: the worker
// goes on serving, and "Start" begins a new run.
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
#include <cstdio>
#include <cstring>
#include <memory>

#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/qtbridge/uQtBridge.h>

using namespace simplethreads;

namespace {

constexpr int Limit = 2'000'000;
constexpr int Steps = 100;

// What the worker sends back at the end of a run.
struct TOutcome {
  int Primes = 0;
  int Steps = 0;  // steps counted before the run ended
  bool Cancelled = false;
};

bool IsPrime(int N) {
  if (N < 2) return false;
  for (int D = 2; D * D <= N; ++D)
    if (N % D == 0) return false;
  return true;
}

// The window. Main thread only; it owns its worker. Everything the worker
// posts to it is delivered before it is destroyed (see the destructor).
class TProgressWindow final : public QWidget {
 public:
  explicit TProgressWindow(bool QuitWhenDone) : FQuitWhenDone(QuitWhenDone) {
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
    // Cancels only the run under way; the next Start runs in full. The click
    // may also come while the destructor joins the worker (an unattended
    // cancel on a step delivered during the join): the handle is null by
    // then, and the run is being stopped anyway.
    QObject::connect(FCancel, &QPushButton::clicked, this, [this] {
      FCancel->setEnabled(false);
      if (FWorker) FWorker->CancelJob();
    });
  }

  ~TProgressWindow() override {
    FWorker.reset();     // cancels a run in progress and joins the worker
    TSimpleUI::Flush();  // what it posted reaches this window while it exists
  }

  // Main thread: starts a run on the worker.
  void Start() {
    FStart->setEnabled(false);
    FCancel->setEnabled(true);
    FBar->setValue(0);
    FResult->setText(QStringLiteral("Counting..."));
    FWorker->PostJob([this](TJobControl& Control) {
      // On the worker thread: the window is touched only through posts.
      // Cancelled() is true once Cancel was pressed during this run, or once
      // the window destroys the worker.
      auto Outcome = std::make_unique<TOutcome>();
      for (int Step = 1; Step <= Steps; ++Step) {
        if (Control.Cancelled()) {
          Outcome->Cancelled = true;
          break;
        }
        for (int N = (Step - 1) * (Limit / Steps); N < Step * (Limit / Steps); ++N)
          Outcome->Primes += IsPrime(N) ? 1 : 0;
        Outcome->Steps = Step;
        TSimpleUI::Post([this, Step] { Progress(Step); });
      }
      TSimpleUI::Post(std::move(Outcome), [this](TOutcome& Done) { Finish(Done); });
    });
  }

 private:
  // Main thread: a step of the run has been counted.
  void Progress(int Step) {
    FBar->setValue(Step);
    // Unattended, the first runs are cancelled as soon as they show
    // progress, as a user would press the button.
    if (FQuitWhenDone && FCancelsLeft > 0 && FCancel->isEnabled()) {
      --FCancelsLeft;
      FCancel->click();
    }
  }

  // Main thread: the end of a run. Everything the run posted before has been
  // delivered: its last step is on the bar.
  void Finish(const TOutcome& Outcome) {
    FCancel->setEnabled(false);
    FStart->setEnabled(true);
    if (Outcome.Cancelled) {
      FResult->setText(
          QStringLiteral("Cancelled after %1 of %2 steps").arg(Outcome.Steps).arg(Steps));
      // Unattended: after a cancelled run, the next one; but not when the
      // window's destruction (the worker gone) ended the run.
      if (FQuitWhenDone && FWorker) Start();
      return;
    }
    FResult->setText(QStringLiteral("Primes below %1: %2").arg(Limit).arg(Outcome.Primes));
    if (!FQuitWhenDone) return;
    std::printf("qt-progress: bar at %d of %d, primes below %d: %d\n", FBar->value(),
                FBar->maximum(), Limit, Outcome.Primes);
    std::fflush(stdout);
    QApplication::quit();
  }

  const bool FQuitWhenDone;
  QProgressBar* const FBar = new QProgressBar(this);
  QLabel* const FResult = new QLabel(this);
  QPushButton* const FStart = new QPushButton(this);
  QPushButton* const FCancel = new QPushButton(this);
  int FCancelsLeft = 2;  // unattended: how many more runs to cancel
  platform::TOwnedThread<TSimpleThread> FWorker =
      platform::MakeNamedThread<TSimpleThread>("PrimeCounter", /*AInitCOM=*/false);
};

}  // namespace

int main(int argc, char** argv) {
  const bool Stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  // In this order, and undone in the reverse order: the main thread, Qt's
  // application object, the bridge that runs main-thread calls from Qt's
  // loop, the dispatcher, the window.
  platform::SetMainThread();
  auto Application = std::make_unique<QApplication>(argc, argv);
  auto Bridge = std::make_unique<TQtBridge>();
  auto Dispatcher = std::make_unique<TSimpleUIScope>();
  auto Window = std::make_unique<TProgressWindow>(/*QuitWhenDone=*/!Stay);
  Window->show();
  QTimer::singleShot(0, Window.get(), [&Window] { Window->Start(); });
  const int ExitCode = QApplication::exec();
  Window.reset();
  Dispatcher.reset();
  Bridge.reset();
  Application.reset();
  return ExitCode;
}
