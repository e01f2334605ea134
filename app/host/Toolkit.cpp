// The host's side of the toolkit module (app/host/Toolkit.h): loads it on first
// use, from the folder of libzarnsp.so, and forwards to it.
#include "app/host/Toolkit.h"

#include <dlfcn.h>

#include <atomic>

#include "base/Utilities.h"

namespace host {

namespace {

struct Loaded {
  const ToolkitEntryPoints* entries = nullptr;
  std::string reason;  // why there are none
};

std::atomic<const Loaded*> g_loaded{nullptr};  // once toolkit() has run

// Loads the module once per process; any thread (the module itself is used
// on the main thread).
const Loaded& toolkit() {
  static const Loaded loaded = [] {
    Loaded l;
#ifdef ZARNSP_NO_TOOLKIT
    l.reason =
        "this zarnsp was built without Qt 6, which draws its windows and pictures (install "
        "qt6-base-dev and build again)";
#else
    const std::string path = GetLibraryDirectory().str() + kToolkitModule;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      l.reason = "cannot load the windows and pictures (" + std::string(why ? why : path) + ")";
      return l;
    }
    const auto entry = reinterpret_cast<ToolkitEntryFunction>(dlsym(module, kToolkitEntryName));
    const ToolkitEntryPoints* entries = entry ? entry() : nullptr;
    if (entries == nullptr || entries->version != kToolkitVersion) {
      l.reason = path + " is not the toolkit module of this zarnsp";
      return l;
    }
    l.entries = entries;  // the module stays loaded for the life of the process
#endif
    return l;
  }();
  g_loaded.store(&loaded);
  return loaded;
}

}  // namespace

void EndWindows() {
  // Nothing to end (and nothing to load) when no window was asked for.
  const Loaded* l = g_loaded.load();
  if (l != nullptr && l->entries != nullptr) l->entries->endWindows();
}

bool CanShowWindows(bool offscreen, std::string& reason) {
  const Loaded& t = toolkit();
  if (t.entries == nullptr) {
    reason = t.reason;
    return false;
  }
  return t.entries->canShowWindows(offscreen, reason);
}

PanelWindowResult RunPanelWindow(CSProcParamsDialog& panel, PanelFrame* frame, const std::string& title,
                                 const std::function<std::string()>& describe,
                                 const std::function<bool()>& readBack,
                                 const std::function<std::string(const char*)>& tipOf, double closeAfter) {
  const Loaded& t = toolkit();
  if (t.entries == nullptr) return {};
  return t.entries->runPanelWindow(panel, frame, title, describe, readBack, tipOf, closeAfter);
}

bool GrabPanel(CSProcParamsDialog& panel, const std::string& path, int& width, int& height,
               std::string& error) {
  const Loaded& t = toolkit();
  if (t.entries == nullptr) {
    error = t.reason;
    return false;
  }
  return t.entries->grabPanel(panel, path, width, height, error);
}

}  // namespace host

namespace pictures {

void PrepareDrawing() {
  if (const host::ToolkitEntryPoints* t = host::toolkit().entries) t->prepareDrawing();
}

bool WriteComparePicture(const CompareInput& in, const CompareLayout& layout, const std::string& png,
                         std::string& error) {
  const auto& t = host::toolkit();
  if (t.entries == nullptr) {
    error = png + ": " + t.reason;
    return false;
  }
  return t.entries->writeComparePicture(in, layout, png, error);
}

}  // namespace pictures
