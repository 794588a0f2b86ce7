// SPDX-License-Identifier: MIT
/// \class simplethreads::TGlibBridge
/// Runs the platform's main-thread calls from a GLib main context
/// (a GTK 3 or GTK 4 program's, or any GMainLoop's).
///
/// The bridge attaches one GSource of its own to the context, for as long as
/// it lives, and the wake-up is that source made ready: a thread that queues a
/// call with platform::Synchronize sets the source's ready time to "now"
/// (g_source_set_ready_time, which takes the context's lock and wakes a
/// context blocked in its poll, from any thread). When the context dispatches
/// the source, on the main thread, the bridge first sets the ready time back
/// to "never" and then runs the queued calls (platform::CheckSynchronize); a
/// call queued while they run makes the source ready again, and the context
/// comes back for it. When the platform calls the hook is said once, in
/// simplethreads/platform/MainThread.h ("The wake hook"); a ready source is
/// one wake-up however often it is made ready, and no wake-up costs an
/// attach or an allocation.
/// The source has the default priority (G_PRIORITY_DEFAULT), ahead of GTK's
/// redraws; one pass runs only the calls queued when it began, so a flood of
/// calls does not keep the window from painting.
///
/// \par Threads
/// Construct and destroy on the platform's main thread, which must be
/// the thread that iterates the context (g_main_loop_run, gtk_main,
/// g_application_run, g_main_context_iteration). The wake hook runs on the
/// threads the platform names: it only sets the ready time, which never
/// waits for the main thread. It takes the context's lock and never the
/// platform's: GLib runs the source's dispatch, which calls into the
/// platform, without its lock.
///
/// \par Lifetime
/// The hook is installed on the bridge's behalf
/// (platform::InstallMainThreadWakeHook): one installed later (another
/// bridge, a TTestLoop) serves until it ends, and then this one again. The
/// bridge holds a reference to the context while it lives. Destruction
/// removes the hook first, putting back the one it displaced (unless that
/// ended meanwhile), so no wake-up reaches a destroyed bridge, then destroys
/// its source, which drops a wake-up still pending. Calls queued after that
/// go to the hook put back, or wait for the next pump (a thread join on the
/// main thread, or a new bridge).
///
/// \par Example
/// A GMainLoop on the default context (a GTK program's loop is the same):
/// \snippet GlibBridge.cpp loop
/// \snippet GlibBridge.cpp run
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <glib.h>
#include "simplethreads/glibbridge/Export.h"

namespace simplethreads {

class SIMPLETHREADS_GLIBBRIDGE_API TGlibBridge final {
 public:
  /// Context null: the default main context (g_main_context_default()).
  /// Throws std::logic_error off the main thread.
  explicit TGlibBridge(GMainContext* Context = nullptr);
  ~TGlibBridge();
  TGlibBridge(const TGlibBridge&) = delete;
  TGlibBridge& operator=(const TGlibBridge&) = delete;

  /// The context whose loop runs the calls.
  GMainContext* Context() const { return FContext; }

 private:
  // Both set in the constructor only; the hook uses a copy of FSource (any
  // thread, through GLib's own lock), the rest is the main thread's.
  GMainContext* FContext = nullptr;  // a reference of the bridge's own
  GSource* FSource = nullptr;        // attached to FContext; the bridge's reference
};

}  // namespace simplethreads
