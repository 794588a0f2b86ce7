// A Qt Widgets program over SimpleThreads: a worker thread counts the primes
// below two million in 100 steps, driving the window's progress bar as it
// goes, while the window stays responsive; the count arrives in a label.
//
// It starts counting at once and quits by itself when done, printing one
// line; with --stay, the window stays open and "Count again" starts a new run.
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
  bool Aborted = false;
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
    FStart->setText(QStringLiteral("Count again"));
    Layout->addWidget(FBar);
    Layout->addWidget(FResult);
    Layout->addWidget(FStart);
    QObject::connect(FStart, &QPushButton::clicked, this, [this] { Start(); });
  }

  ~TProgressWindow() override {
    FWorker.reset();     // aborts a run in progress and joins the worker
    TSimpleUI::Flush();  // what it posted reaches this window while it exists
  }

  // Main thread: starts a run on the worker.
  void Start() {
    FStart->setEnabled(false);
    FBar->setValue(0);
    FResult->setText(QStringLiteral("Counting..."));
    TSimpleThread* Worker = FWorker.get();
    Worker->PostJob([this, Worker] {
      // On the worker thread: the window is touched only through posts.
      auto Outcome = std::make_unique<TOutcome>();
      for (int Step = 1; Step <= Steps; ++Step) {
        if (Worker->Aborted()) {
          Outcome->Aborted = true;
          break;
        }
        for (int N = (Step - 1) * (Limit / Steps); N < Step * (Limit / Steps); ++N)
          Outcome->Primes += IsPrime(N) ? 1 : 0;
        TSimpleUI::Post([this, Step] { FBar->setValue(Step); });
      }
      TSimpleUI::Post(std::move(Outcome), [this](TOutcome& Done) { Finish(Done); });
    });
  }

 private:
  // Main thread: the end of a run.
  void Finish(const TOutcome& Outcome) {
    FResult->setText(Outcome.Aborted
                         ? QStringLiteral("Stopped")
                         : QStringLiteral("Primes below %1: %2").arg(Limit).arg(Outcome.Primes));
    FStart->setEnabled(true);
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
