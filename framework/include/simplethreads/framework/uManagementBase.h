// SPDX-License-Identifier: MIT
/// \class simplethreads::TManagementBase
/// The root of the managers that own worker threads and report to the window.
///
/// OnMessage is the window's receiver. DoMessage raises it at once on the
/// calling thread; PostMsg carries the text through the dispatcher, so that
/// OnMessage is raised on the main thread in order with every other post, and
/// is looked up there at delivery (a handler assigned after the post but before
/// the delivery receives it; with none assigned the text is dropped).
///
/// \par Threads
/// PostMsg, any thread. OnMessage, SetOnMessage and Start: the main
/// thread.
///
/// \par Lifetime
/// A manager must outlive the messages it has posted: a descendant that owns
/// workers joins them and then calls TSimpleUI::Flush in its destructor.
///
/// \par Example
/// A manager that owns a worker:
/// \snippet ManagementBase.cpp manager
/// and its use on the main thread:
/// \snippet ManagementBase.cpp use
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <string>

#include "simplethreads/framework/Export.h"
#include "simplethreads/framework/uEvents.h"

namespace simplethreads {

class SIMPLETHREADS_FRAMEWORK_API TManagementBase {
 public:
  /// A manager with no OnMessage handler.
  TManagementBase() = default;
  virtual ~TManagementBase() = default;
  TManagementBase(const TManagementBase&) = delete;
  TManagementBase& operator=(const TManagementBase&) = delete;

  /// Main thread. The window's receiver of messages.
  const TMessageEvent& OnMessage() const { return FOnMessage; }
  /// Main thread. Sets the receiver; an empty one drops later messages.
  void SetOnMessage(TMessageEvent Handler) { FOnMessage = std::move(Handler); }

  /// Raises OnMessage with Msg on the calling thread, if assigned.
  void DoMessage(const std::string& Msg);
  /// Any thread: delivers Msg to OnMessage on the main thread.
  void PostMsg(const std::string& Msg);

  /// Sets the manager to work.
  virtual void Start() = 0;

 private:
  TMessageEvent FOnMessage;  // main thread only
};

}  // namespace simplethreads
