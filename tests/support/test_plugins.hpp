// Helpers for tests that load the test plugins of tests/plugins: their paths, the call log they
// record into, and whether a plugin library is still mapped.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/plugin_log.h"

namespace qzt {

// The path of a test plugin built into QZ_TEST_PLUGIN_DIR.
inline std::string pluginPath(const char* name = "qz_test_plugin") {
  return std::string(QZ_TEST_PLUGIN_DIR) + "/" + name + ".so";
}

// True while the library at path is mapped in this process (it is not opened by the check).
inline bool isMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The process's one call log. It has static storage and no destructor, so a plugin unloaded at
// exit can still record into it.
inline QztLog& log() {
  static QztLog instance;
  return instance;
}

inline void resetLog() { std::memset(&log(), 0, sizeof(QztLog)); }

// A configuration text that makes the plugin record into log(), followed by `words`.
inline std::string config(const std::string& words = "") {
  char address[64];
  std::snprintf(address, sizeof address, "log=%p ", static_cast<void*>(&log()));
  return address + words;
}

// The recorded events, optionally only those of one kind.
inline std::vector<QztEvent> events(int kind = 0) {
  std::vector<QztEvent> out;
  const QztLog& l = log();
  for (size_t i = 0; i < l.count && i < QZT_MAX_EVENTS; ++i) {
    if (kind == 0 || l.events[i].kind == kind) out.push_back(l.events[i]);
  }
  return out;
}

// The kinds of the recorded events, in order.
inline std::vector<int> kinds() {
  std::vector<int> out;
  for (const QztEvent& e : events()) out.push_back(e.kind);
  return out;
}

}  // namespace qzt
