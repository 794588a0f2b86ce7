// SPDX-License-Identifier: MIT
// Loads the plugin (linked) and prints what it reports.
#include <cstdio>

#include "Plugin.h"

int main() {
  std::puts(plugin_run());
  return 0;
}
