// SPDX-License-Identifier: MIT
#include "simplethreads/glibbridge/uGlibBridge.h"

#include <exception>
#include <stdexcept>

#include "simplethreads/platform/MainThread.h"

namespace simplethreads {
namespace {

// Main thread, from the context's dispatch of the bridge's source.
gboolean DispatchWakeUp(GSource* Source, GSourceFunc, gpointer) {
  // First the readiness, then the calls: a wake-up sent while they run (for
  // a call queued meanwhile, or for the calls a pass leaves) must survive
  // until the context's next iteration. Reset after the calls, it would be
  // lost, and with it every call behind it, since the platform does not call
  // the hook again while a wake-up is pending.
  g_source_set_ready_time(Source, -1);
  // GLib's frames are C: nothing may be thrown across them.
  try {
    platform::CheckSynchronize(0);
  } catch (const std::exception& Error) {
    // Only off the main thread: the context is iterated by another thread.
    g_critical("TGlibBridge: %s", Error.what());
  } catch (...) {
    g_critical("TGlibBridge: an unknown exception left the main-thread calls");
  }
  return G_SOURCE_CONTINUE;
}

// Only dispatch: the source is ready by its ready time alone.
GSourceFuncs WakeUpFuncs = {nullptr, nullptr, DispatchWakeUp, nullptr, nullptr, nullptr};

}  // namespace

TGlibBridge::TGlibBridge(GMainContext* Context) {
  if (!platform::IsMainThread()) {
    throw std::logic_error("TGlibBridge must be created on the platform's main thread");
  }
  FContext = g_main_context_ref(Context ? Context : g_main_context_default());
  FSource = g_source_new(&WakeUpFuncs, sizeof(GSource));
  g_source_set_name(FSource, "simplethreads main-thread calls");
  g_source_set_priority(FSource, G_PRIORITY_DEFAULT);
  g_source_set_ready_time(FSource, -1);
  g_source_attach(FSource, FContext);
  GSource* const Source = FSource;
  try {
    platform::InstallMainThreadWakeHook(this, [Source] { g_source_set_ready_time(Source, 0); });
  } catch (...) {
    // The destructor will not run: undo what it would undo.
    g_source_destroy(FSource);
    g_source_unref(FSource);
    g_main_context_unref(FContext);
    throw;
  }
}

TGlibBridge::~TGlibBridge() {
  platform::RemoveMainThreadWakeHook(this);  // no wake-up is sent from here on
  g_source_destroy(FSource);                 // and one pending is dropped with the source
  g_source_unref(FSource);
  g_main_context_unref(FContext);
}

}  // namespace simplethreads
