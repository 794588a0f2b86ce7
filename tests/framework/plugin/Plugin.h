// SPDX-License-Identifier: MIT
// A plugin: a shared library of its own that uses the framework through the
// same shared libraries as the program that links it. What it reports is the
// framework's state as seen from inside it, for the program to compare with
// its own view (uPluginTest.cpp).
//
// Any thread may call these.
#pragma once

#include <functional>
#include <string>

#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/platform/Thread.h"

#if defined(_WIN32)
#if defined(SIMPLE_TEST_PLUGIN_BUILDING)
#define SIMPLE_TEST_PLUGIN_API __declspec(dllexport)
#else
#define SIMPLE_TEST_PLUGIN_API __declspec(dllimport)
#endif
#else
#define SIMPLE_TEST_PLUGIN_API __attribute__((visibility("default")))
#endif

namespace testplugin {

// The dispatcher, SimpleUI, as the plugin sees it.
SIMPLE_TEST_PLUGIN_API simplethreads::TSimpleUI* Dispatcher();
// platform::IsMainThread() as the plugin sees it, on the calling thread.
SIMPLE_TEST_PLUGIN_API bool OnMainThread();
// platform::TThread::Current() as the plugin sees it, on the calling thread.
SIMPLE_TEST_PLUGIN_API simplethreads::platform::TThread* CurrentThread();
// Posts Job through TSimpleUI::Post from a thread that the plugin starts, and
// joins that thread. Returns what the post threw ("" when it queued the job).
SIMPLE_TEST_PLUGIN_API std::string PostFromPluginThread(std::function<void()> Job);

}  // namespace testplugin
