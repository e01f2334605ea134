// Every panel the library offers, for hosts that list them or show them all
// (the gallery): the processor class, the mode CreateParametersDialog takes,
// a short name and one line of description. Each panel's file adds its own
// entries at start-up. User-interface thread.
#pragma once

#include <vector>

class CDialog;
class CWnd;

struct PanelCatalogEntry {
  const char* processorClass;  // "CEqualizerSoundProcessor"
  int mode;                    // for CreateParametersDialog; −1 when the host makes it directly
  const char* name;            // "full", "simple", "bars" ...
  const char* description;     // one line
  // For mode −1: makes the panel (not yet a window).
  CDialog* (*make)(CWnd* pParent) = nullptr;
  // The processor class whose record the panel edits when it is not
  // processorClass's own (the equalizer offers the fade panel); null: its own.
  const char* recordClass = nullptr;
};

void RegisterPanelCatalogEntry(const PanelCatalogEntry& entry);
// In the order registered, grouped by processor class.
std::vector<PanelCatalogEntry> PanelCatalog();
