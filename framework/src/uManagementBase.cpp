// SPDX-License-Identifier: MIT
#include "simplethreads/framework/uManagementBase.h"

#include <memory>

#include "simplethreads/framework/uSimpleUI.h"

namespace simplethreads {

void TManagementBase::DoMessage(const std::string& Msg) {
  if (FOnMessage) FOnMessage(Msg);
}

void TManagementBase::PostMsg(const std::string& Msg) {
  auto Rec = std::make_unique<TMsgStrRec>(TMsgStrRec{Msg});
  // A Post that throws queued nothing: the record is still ours, and freed.
  TSimpleUI::Post(
      Rec.get(), [this](void* Data) { MsgExecute(Data); }, [this](void* Data) { MsgFree(Data); });
  // Queued: the release action owns the record from here on.
  static_cast<void>(Rec.release());
}

void TManagementBase::MsgExecute(void* Data) {
  // OnMessage is looked up here, at the delivery.
  DoMessage(static_cast<PMsgStrRec>(Data)->Msg);
}

void TManagementBase::MsgFree(void* Data) { delete static_cast<PMsgStrRec>(Data); }

namespace detail {

// Never called; hidden. The shared library's interface holds the type
// information of the item that the inline TSimpleUI::Post(TJobEvent) makes
// (weak symbols, defined wherever that form is compiled), since PostMsg once
// posted through it. Nothing else in the library uses that form, and the
// interface takes additions only: this keeps the library defining them.
void KeepJobItemTypeInformation();
void KeepJobItemTypeInformation() { TSimpleUI::Post(TJobEvent{}); }

}  // namespace detail

}  // namespace simplethreads
