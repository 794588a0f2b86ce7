// SPDX-License-Identifier: MIT
/// \class simplethreads::TManagementBase
/// The root of the managers that own worker threads and report to the window.
///
/// OnMessage is the window's receiver. DoMessage raises it at once on the
/// calling thread; PostMsg carries the text through the dispatcher in a
/// TMsgStrRec, so that OnMessage is raised on the main thread in order with
/// every other post, and is looked up there at delivery (a handler assigned
/// after the post but before the delivery receives it; with none assigned the
/// text is dropped). The record is freed after its delivery, or undelivered
/// when the dispatcher is destroyed with it still queued.
///
/// \par Threads
/// PostMsg, any thread. OnMessage, SetOnMessage and Start: the main
/// thread. MsgExecute runs on the main thread; MsgFree on the dispatcher
/// thread after the delivery, or on the thread that destroys the dispatcher
/// for a record never delivered.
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

/// The heap record that carries one message of TManagementBase::PostMsg
/// through the dispatcher. PostMsg allocates it with the text; the manager's
/// release action (MsgFree) destroys the text and frees the record, exactly
/// once, whether or not the message was delivered.
struct TMsgStrRec {
  std::string Msg;  ///< The message text.
};
/// A pointer to a TMsgStrRec: the data of a queued message.
using PMsgStrRec = TMsgStrRec*;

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
  /// Any thread: delivers Msg to OnMessage on the main thread. Posts a new
  /// TMsgStrRec holding Msg, with MsgExecute as the execute action and MsgFree
  /// as the release action. Throws std::logic_error without a dispatcher
  /// (nothing is queued, and the record is freed).
  void PostMsg(const std::string& Msg);

  /// Sets the manager to work.
  virtual void Start() = 0;

 private:
  // The execute action of PostMsg's items, on the main thread: DoMessage with
  // the Msg of the TMsgStrRec at Data.
  void MsgExecute(void* Data);
  // The release action of PostMsg's items: destroys and frees the TMsgStrRec
  // at Data. Touches no field of the manager, so it is safe wherever the
  // dispatcher releases an item.
  void MsgFree(void* Data);

  TMessageEvent FOnMessage;  // main thread only
};

}  // namespace simplethreads
