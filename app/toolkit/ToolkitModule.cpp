// The toolkit module's one exported function: the table of the windows and
// pictures it draws with Qt 6 (app/host/Toolkit.h).
#include "app/host/Toolkit.h"

extern "C" __attribute__((visibility("default"))) const host::ToolkitEntryPoints*
zarnsp_toolkit_entry_points() {
  static const host::ToolkitEntryPoints entries = {
      host::kToolkitVersion, &host::EndWindows,         &host::CanShowWindows,         &host::RunPanelWindow,
      &host::GrabPanel,      &pictures::PrepareDrawing, &pictures::WriteComparePicture};
  return &entries;
}
