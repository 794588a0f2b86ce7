// SPDX-License-Identifier: MIT
#include "uFormLogic.h"

#include "simplethreads/platform/Text.h"

using namespace simplethreads;

// Ties the manager's callbacks to the view and starts a count per click, which needs FormCreate to
// have run.
void TFormLogic::FormCreate() {
  FMgt = std::make_unique<TTestMgt>();
  FMgt->SetOnMessage([this](const std::string& Msg) { AddMessage(Msg); });
  FMgt->SetOnEnable(
      [this](TControl* AControl, bool AEnabled) { SetControlEnabled(AControl, AEnabled); });
}

void TFormLogic::FormDestroy() { FMgt.reset(); }

void TFormLogic::StartCount(TControl* Button, std::int32_t Count) {
  if (!Button) throw platform::EInvalidCast();
  // Disabled before Start, so this cannot undo an enable request that the run leads to.
  FView.EnableControl(*Button, false);
  FMgt->SetControl(Button);
  FMgt->SetCount(Count);
  FMgt->Start();
}
