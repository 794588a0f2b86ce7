// SPDX-License-Identifier: MIT
#include "simplethreads/framework/uManagementBase.h"

#include "simplethreads/framework/uSimpleUI.h"

namespace simplethreads {

void TManagementBase::DoMessage(const std::string& Msg) {
  if (FOnMessage) FOnMessage(Msg);
}

void TManagementBase::PostMsg(const std::string& Msg) {
  // The text travels in the item; OnMessage is looked up at the delivery.
  TSimpleUI::Post([this, Msg] { DoMessage(Msg); });
}

}  // namespace simplethreads
