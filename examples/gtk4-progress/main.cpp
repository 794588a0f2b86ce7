// SPDX-License-Identifier: MIT
// A GTK 4 program over SimpleThreads: a worker thread counts the primes below
// two million in 100 steps, driving the window's progress bar as it goes,
// while the window stays responsive; the count arrives in a label. The
// worker's posts reach GTK's main loop through the GLib bridge.
//
// With --auto-quit it starts counting at once and quits by itself when done,
// printing one line (for CI, under Xvfb); otherwise the window stays open and
// "Count" starts a run. --help prints the usage; any other option or argument
// ends it with status 1 and the usage, before it opens a window.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/glibbridge/uGlibBridge.h>
#include <simplethreads/platform/MainThread.h>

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

// The window's state. Main thread only; it owns the worker. The widgets are
// GTK's (the window owns them); everything the worker posts is delivered
// while they exist, since the window's close stops the worker and flushes
// the dispatcher first (see Close).
class TProgress final {
 public:
  TProgress(GMainLoop* Loop, bool AutoQuit) : FLoop(Loop), FAutoQuit(AutoQuit) {}

  // Main thread: makes the window and shows it.
  void Show() {
    FWindow = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(FWindow), "SimpleThreads: progress from a worker");
    gtk_window_set_default_size(GTK_WINDOW(FWindow), 360, 120);
    GtkWidget* Box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    FBar = gtk_progress_bar_new();
    FResult = gtk_label_new("");
    FStart = gtk_button_new_with_label("Count");
    gtk_box_append(GTK_BOX(Box), FBar);
    gtk_box_append(GTK_BOX(Box), FResult);
    gtk_box_append(GTK_BOX(Box), FStart);
    gtk_window_set_child(GTK_WINDOW(FWindow), Box);
    g_signal_connect_swapped(FStart, "clicked", G_CALLBACK(+[](TProgress* Self) { Self->Start(); }),
                             this);
    g_signal_connect_swapped(FWindow, "close-request", G_CALLBACK(+[](TProgress* Self) -> gboolean {
                               Self->Close();
                               return FALSE;  // and let the window close
                             }),
                             this);
    gtk_window_present(GTK_WINDOW(FWindow));
    if (FAutoQuit) Start();
  }

  // Main thread: starts a run on the worker.
  void Start() {
    gtk_widget_set_sensitive(FStart, FALSE);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(FBar), 0.0);
    gtk_label_set_text(GTK_LABEL(FResult), "Counting...");
    TSimpleThread* Worker = FWorker.get();
    Worker->PostJob([this, Worker] {
      // On the worker thread: the widgets are touched only through posts.
      auto Outcome = std::make_unique<TOutcome>();
      for (int Step = 1; Step <= Steps; ++Step) {
        if (Worker->Aborted()) {
          Outcome->Aborted = true;
          break;
        }
        for (int N = (Step - 1) * (Limit / Steps); N < Step * (Limit / Steps); ++N)
          Outcome->Primes += IsPrime(N) ? 1 : 0;
        TSimpleUI::Post([this, Step] {
          gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(FBar), double(Step) / Steps);
          FStepsShown = Step;
        });
      }
      TSimpleUI::Post(std::move(Outcome), [this](TOutcome& Done) { Finish(Done); });
    });
  }

 private:
  // Main thread: the end of a run.
  void Finish(const TOutcome& Outcome) {
    const std::string Text = Outcome.Aborted ? std::string("Stopped")
                                             : "Primes below " + std::to_string(Limit) + ": " +
                                                   std::to_string(Outcome.Primes);
    gtk_label_set_text(GTK_LABEL(FResult), Text.c_str());
    gtk_widget_set_sensitive(FStart, TRUE);
    if (!FAutoQuit) return;
    std::printf("gtk4-progress: bar at %d of %d, primes below %d: %d\n", FStepsShown, Steps, Limit,
                Outcome.Primes);
    std::fflush(stdout);
    // Closed from the loop, once this delivery has returned: the close
    // flushes the dispatcher, which would wait for this very delivery.
    g_idle_add(
        +[](gpointer Window) {
          gtk_window_close(GTK_WINDOW(Window));
          return G_SOURCE_REMOVE;
        },
        FWindow);
  }

  // Main thread, as the window closes (never from a delivery): stops a run in
  // progress, delivers what the worker posted while the widgets still exist,
  // and ends the loop.
  void Close() {
    FWorker.reset();  // aborts a run in progress and joins the worker
    TSimpleUI::Flush();
    g_main_loop_quit(FLoop);
  }

  GMainLoop* const FLoop;
  const bool FAutoQuit;
  GtkWidget* FWindow = nullptr;  // owned by GTK's list of windows; the rest by the window
  GtkWidget* FBar = nullptr;
  GtkWidget* FResult = nullptr;
  GtkWidget* FStart = nullptr;
  int FStepsShown = 0;  // the last step the bar was set to
  platform::TOwnedThread<TSimpleThread> FWorker =
      platform::MakeNamedThread<TSimpleThread>("PrimeCounter", /*AInitCOM=*/false);
};

constexpr const char* Usage =
    "Usage: gtk4_progress [options]\n"
    "Counts the primes below two million on a worker thread, with a progress bar.\n"
    "\n"
    "Options:\n"
    "  --auto-quit  Starts counting at once and quits when done, printing the count.\n"
    "  -h, --help   Displays this help.\n";

}  // namespace

int main(int argc, char** argv) {
  // Read before GTK starts, so that a mistake opens no window.
  bool AutoQuit = false;
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--auto-quit") == 0) {
      AutoQuit = true;
    } else if (std::strcmp(argv[I], "-h") == 0 || std::strcmp(argv[I], "--help") == 0) {
      std::fputs(Usage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "gtk4_progress: %s '%s'\n%s",
                   argv[I][0] == '-' ? "unknown option" : "unexpected argument", argv[I], Usage);
      return 1;
    }
  }
  // In this order, and undone in the reverse order: the main thread, GTK,
  // the loop on GLib's default context, the bridge that runs main-thread
  // calls from that context, the dispatcher, the window's state.
  platform::SetMainThread();
  gtk_init();
  GMainLoop* Loop = g_main_loop_new(nullptr, FALSE);
  {
    TGlibBridge Bridge;
    TSimpleUIScope Dispatcher;
    TProgress Progress(Loop, AutoQuit);
    Progress.Show();
    g_main_loop_run(Loop);
  }
  g_main_loop_unref(Loop);
  return 0;
}
