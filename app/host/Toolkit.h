// The host's windows and pictures need Qt 6, which takes longer to load than
// most commands take to run. They live in a module of their own,
// libzarnsp_toolkit.so beside libzarnsp.so, which the host loads the first
// time a command draws or shows a window (`panel`, `compare`,
// `batch --pictures`); every other command, and the Python module, starts
// without Qt. The host's functions of app/host/PanelWindow.h and
// app/pictures/ComparePicture.h forward to the module (app/host/Toolkit.cpp);
// without it they fail with the reason.
#pragma once

#include <functional>
#include <string>

#include "app/host/PanelWindow.h"
#include "app/pictures/ComparePicture.h"

namespace host {

// What the module offers; the host checks kToolkitVersion before use.
struct ToolkitEntryPoints {
  int version;
  void (*endWindows)();
  bool (*canShowWindows)(bool offscreen, std::string& reason);
  PanelWindowResult (*runPanelWindow)(CSProcParamsDialog& panel, PanelFrame* frame, const std::string& title,
                                      const std::function<std::string()>& describe,
                                      const std::function<bool()>& readBack,
                                      const std::function<std::string(const char*)>& tipOf,
                                      double closeAfter);
  bool (*grabPanel)(CSProcParamsDialog& panel, const std::string& path, int& width, int& height,
                    std::string& error);
  void (*prepareDrawing)();
  bool (*writeComparePicture)(const pictures::CompareInput& in, const pictures::CompareLayout& layout,
                              const std::string& png, std::string& error);
};
inline constexpr int kToolkitVersion = 2;

// The module's file name and the name of its one exported function.
inline constexpr char kToolkitModule[] = "libzarnsp_toolkit.so";
inline constexpr char kToolkitEntryName[] = "zarnsp_toolkit_entry_points";
using ToolkitEntryFunction = const ToolkitEntryPoints* (*)();

}  // namespace host
