// SPDX-License-Identifier: MIT
// The plugin's one entry point.
#pragma once

// Main thread of the host (it becomes the framework's main thread). Runs a
// job on a worker thread of the plugin's, which posts its result through the
// dispatcher to the main thread; returns the line the main thread made of
// it. The text stays valid until the next call.
extern "C" __attribute__((visibility("default"))) const char* plugin_run();
