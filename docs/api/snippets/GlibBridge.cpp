// SPDX-License-Identifier: MIT
// The reference's example of TGlibBridge: a GMainLoop (GTK's, in a GTK
// program) that runs the main-thread calls.
#include <glib.h>
#include <simplethreads/framework/uSimpleThread.h>
#include <simplethreads/framework/uSimpleUI.h>
#include <simplethreads/glibbridge/uGlibBridge.h>
#include <simplethreads/platform/MainThread.h>
#include <simplethreads/platform/Thread.h>

#include "SnippetPump.h"

using namespace simplethreads;

int main() {
  bool Delivered = false;
  //! [loop]
  platform::SetMainThread();
  GMainLoop* Loop = g_main_loop_new(nullptr, FALSE);  // the default context
  TGlibBridge Bridge;                                 // serves that context
  TSimpleUIScope Dispatcher;
  auto Worker = platform::MakeThread<TSimpleThread>(/*AInitCOM=*/false);
  Worker->PostJob([&] {
    TSimpleUI::Post([&] {  // on the main thread, from the loop
      Delivered = true;
      g_main_loop_quit(Loop);
    });
  });
  //! [loop]
  // The bound: a loop still running after 10 s is ended, and the example fails.
  struct TBound {
    GMainLoop* Loop;
    bool TimedOut;
  } Bound{Loop, false};
  g_timeout_add_seconds(
      10,
      [](gpointer Data) {
        auto* B = static_cast<TBound*>(Data);
        B->TimedOut = true;
        g_main_loop_quit(B->Loop);
        return G_SOURCE_REMOVE;
      },
      &Bound);
  //! [run]
  g_main_loop_run(Loop);
  Worker.reset();
  TSimpleUI::Flush();
  //! [run]
  g_main_loop_unref(Loop);
  return snippets::Verdict(Delivered && !Bound.TimedOut,
                           "the worker's post ran from the GMainLoop");
}
