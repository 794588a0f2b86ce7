#include "simplethreads/framework/uManagementBase.h"

#include <memory>

#include "simplethreads/framework/uSimpleUI.h"

namespace simplethreads {

void TManagementBase::DoMessage(const std::string& Msg) {
  if (FOnMessage) FOnMessage(Msg);
}

void TManagementBase::PostMsg(const std::string& Msg) {
  auto Rec = std::make_unique<TMsgStrRec>(TMsgStrRec{Msg});
  TSimpleUI::Post(
      Rec.get(), [this](void* Data) { MsgExecute(Data); }, [this](void* Data) { MsgFree(Data); });
  Rec.release();  // owned by the queued item's release action from here on
}

void TManagementBase::MsgExecute(void* Data) { DoMessage(static_cast<PMsgStrRec>(Data)->Msg); }

void TManagementBase::MsgFree(void* Data) { delete static_cast<PMsgStrRec>(Data); }

}  // namespace simplethreads
