// SPDX-License-Identifier: MIT
// Helpers for the tests that run Qt's event loop on the test's main thread:
// the Qt bridge's and the Qt program's.
#pragma once

#include <QtCore/QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace qttest {

// Creates the application object of type App for the whole test run, on the
// main thread, with Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise. Register one per test program:
//   const auto* const Env = qttest::AddAppEnvironment<TApplication>();
template <class App>
class TAppEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    FApp = std::make_unique<App>(FArgc, FArgv);
  }
  void TearDown() override { FApp.reset(); }

 private:
  int FArgc = 1;
  char FName[16] = "app_test";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<App> FApp;
};

template <class App>
testing::Environment* AddAppEnvironment() {
  return testing::AddGlobalTestEnvironment(new TAppEnvironment<App>);
}

// Runs a Qt event loop until Done() holds or Timeout passes; returns Done(). The bound only keeps a
// failing test from hanging.
bool RunLoopUntil(const std::function<bool()>& Done,
                  std::chrono::milliseconds Timeout = std::chrono::seconds(30));

}  // namespace qttest
