// SPDX-License-Identifier: MIT
#include "summation/uTestMgt.h"

#include <memory>
#include <string>

#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Text.h"

using namespace simplethreads;

TTestMgt::TTestMgt() : FThread(platform::MakeThread<TSumThread>(false)) {
  FThread->SetOnMessage([this](const std::string& Msg) { PostMsg(Msg); });
  FThread->SetOnResult(
      [this](TSumThread& Sender, TSumResult AResult) { SumResult(Sender, AResult); });
}

TTestMgt::~TTestMgt() {
  FThread.reset();     // aborts a run in progress; its outcome is posted before the join returns
  TSimpleUI::Flush();  // deliver and release every item that names this manager
}

void TTestMgt::Start() {
  FThread->SetCount(FCount);
  FThread->StartWork();
}

void TTestMgt::SumResult(TSumThread& Sender, TSumResult AResult) {
  std::string Text;
  switch (AResult) {
    case TSumResult::srDone:
      Text = "Sum:" + platform::IntToStr(Sender.Sum());
      break;
    case TSumResult::srError:
      Text = "Err";
      break;
    default:
      Text = "Stop";
      break;
  }
  PostMsg(Text);
  auto Rec = std::make_unique<TEnableRec>(TEnableRec{FControl.load(), true});
  TSimpleUI::Post(
      Rec.get(), [this](void* Data) { EnableExecute(Data); },
      [this](void* Data) { EnableFree(Data); });
  Rec.release();  // owned by the queued item's release action from here on
}

void TTestMgt::EnableExecute(void* Data) {
  const auto* Rec = static_cast<TEnableRec*>(Data);
  if (FOnEnable) FOnEnable(Rec->Control, Rec->Enabled);
}

void TTestMgt::EnableFree(void* Data) { delete static_cast<TEnableRec*>(Data); }
