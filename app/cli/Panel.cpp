// `zarnsp panel PROC [mode=N] [name=value ...]`: a processor's panel in a
// window; the edited record is printed as name=value pairs when it closes.
// `zarnsp panel --gallery DIR`: a PNG of every panel in every mode at three
// rates. `zarnsp panel --list`: the panels. Main thread.
#include "app/cli/Panel.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>

#include "app/host/Catalog.h"
#include "app/host/Chain.h"
#include "app/host/CommandLine.h"
#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/PanelWindow.h"
#include "app/host/RenderJob.h"
#include "panels/PanelCatalog.h"
#include "panels/SProcParamsDialog.h"
#include "platform/ui/UserDriver.h"

namespace host {

namespace {

const char kPanelUsage[] =
    "usage: zarnsp panel PROC [mode=N|NAME] [name=value ...] [--rate HZ] [--params FILE] [--save-params "
    "FILE]\n"
    "       zarnsp panel --gallery DIR\n"
    "       zarnsp panel --list\n";

const unsigned kGalleryRates[] = {8000, 22050, 48000};

// Matches by text and gives null when no row has that class name. className itself must not be
// null, so PanelCommand tests recordClass before it calls.
const CatalogEntry* entryForClass(const char* className) {
  for (const CatalogEntry& e : Catalog())
    if (std::string(e.className) == className) return &e;
  return nullptr;
}

// The panel of a catalogue row as an object (not yet a window).
std::unique_ptr<CSProcParamsDialog> makePanel(const PanelCatalogEntry& p, CSoundProcessor& processor,
                                              CWnd* parent) {
  // A negative mode marks a panel that comes from its row's own make function, which may be null;
  // otherwise the processor creates the dialog for that mode.
  CDialog* dlg =
      p.mode < 0 ? (p.make ? p.make(parent) : nullptr) : processor.CreateParametersDialog(parent, p.mode);
  auto* panel = dynamic_cast<CSProcParamsDialog*>(dlg);
  // When the cast fails, nothing else owns dlg, so it is deleted here and the caller gets null. If
  // dlg was null already, the delete does nothing.
  if (!panel) delete dlg;
  return std::unique_ptr<CSProcParamsDialog>(panel);
}

// The rows are copies, so a pointer to one of them, such as chosen in PanelCommand, is good only
// while the returned vector lives.
std::vector<PanelCatalogEntry> panelsOf(const CatalogEntry& entry) {
  std::vector<PanelCatalogEntry> out;
  for (const PanelCatalogEntry& p : PanelCatalog())
    if (std::string(p.processorClass) == entry.className) out.push_back(p);
  return out;
}

// Reads each value through its descriptor's getter, in table order, with one space between pairs:
// values 1 and 2 of fields a and b give "a=1 b=2". An empty table gives an empty string.
std::string describeRecord(const CSoundProcessorParams& record) {
  std::string out;
  for (const ParamDescriptor& d : record.GetParamTable()) {
    if (!out.empty()) out += ' ';
    const double v = d.get(record);
    out += std::string(d.name) + "=" + SettingText(v);  // as render reads it back
  }
  return out;
}

int listPanels() {
  for (const CatalogEntry& e : Catalog())
    for (const PanelCatalogEntry& p : panelsOf(e))
      std::printf("%-12s %-15s %s [%s]\n", e.command, (std::string("mode=") + p.name).c_str(), p.description,
                  p.processorClass);
  return kExitOk;
}

// Makes a new frame and panel for each mode and rate. The first failure ends the run, and the
// pictures written before it stay in the folder.
int gallery(const std::string& dir) {
  std::string reason;
  if (!CanShowWindows(true, reason)) return FailWith(kExitFailed, "panel --gallery: " + reason);
  struct stat st {};
  // mkdir runs only if the path is not there yet, and it makes just the last folder, so the parent
  // must exist. The second stat catches a path that exists but is a plain file.
  if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0777) != 0)
    return FailWith(kExitFile, dir + ": cannot be made");
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FailWith(kExitFile, dir + ": not a folder");
  int written = 0;
  for (const CatalogEntry& e : Catalog()) {
    auto processor = InspectProcessor(e);
    if (!processor) continue;
    for (const PanelCatalogEntry& p : panelsOf(e)) {
      for (unsigned rate : kGalleryRates) {
        // Declared before the panel so that it is destroyed after it: the frame is the panel's
        // parent.
        PanelFrame frame;
        std::unique_ptr<CSProcParamsDialog> panel = makePanel(p, *processor, &frame);
        if (!panel || !panel->Create(&frame))
          return FailWith(kExitFailed,
                          std::string(e.command) + " mode=" + p.name + ": the panel cannot be made");
        std::unique_ptr<CSoundProcessorParams> record = NewRecordOf(e);  // the record render starts from
        panel->SetFormat(PcmFormat(rate, 2, 16));
        // A refused record does not stop the gallery, and the picture is taken of the panel as it
        // then stands. PanelCommand treats the same refusal as an error.
        if (record && !panel->SetParameters(record.get())) {
          // The equalizer's fade and normalize modes take their own records.
          record.reset();
        }
        const std::string path = dir + "/" + e.command + "-" + p.name + "-" + std::to_string(rate) + ".png";
        int w = 0, h = 0;
        std::string error;
        // By temporary file and rename: a full disk leaves no empty picture.
        if (!WriteSideFile(path, error, [&](const std::string& temp, std::string& why) {
              return GrabPanel(*panel, temp, w, h, why);
            }))
          return FailWith(kExitFile, error);
        std::printf("%s %dx%d\n", path.c_str(), w, h);
        ++written;
        // Runs what this panel posted while the panel and its frame still exist; both are
        // destroyed at the end of this round.
        DispatchPostedMessages();
      }
    }
  }
  return written ? kExitOk : FailWith(kExitFailed, "panel --gallery: no panels");
}

}  // namespace

int PanelCommand(const std::vector<std::string>& args) {
  // The toolkit ends before the process does (its objects must not outlive main).
  struct WindowsEnd {
    // windowsEnd is the first local of PanelCommand, so it is destroyed last on every return,
    // after the panel, the frame and the processor.
    ~WindowsEnd() { EndWindows(); }
  } windowsEnd;
  // With no mode= given, "0" picks the panel whose mode number is 0 or whose name is "0".
  std::string proc, modeText = "0", paramsIn, paramsOut;
  unsigned rate = 44100;
  double closeAfter = 0;  // seconds; 0: the user closes the window
  std::vector<std::pair<std::string, std::string>> settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kPanelUsage, stdout);
      return kExitOk;
    }
    // --list and --gallery act as soon as they are reached: arguments after them are not checked,
    // and settings before them have no effect.
    if (a == "--list") return listPanels();
    if (a == "--gallery") {
      if (i + 1 >= args.size())
        return FailWith(kExitUsage, std::string("panel: --gallery needs a folder\n") + kPanelUsage);
      return gallery(args[i + 1]);
    }
    if (a == "--params" || a == "--save-params" || a == "--rate" || a == "--close-after") {
      if (i + 1 >= args.size()) return FailWith(kExitUsage, "panel: " + a + " needs a value");
      // Takes the next argument whatever it looks like, so a value may begin with '-'.
      const std::string& v = args[++i];
      if (a == "--rate") {
        double r = 0;
        // The range is tested before the cast, because converting a double that unsigned cannot
        // hold is undefined. The last test refuses fractions: 44100.5 becomes 44100, which
        // differs.
        if (!ParseQuantity(v, "Hz", 0.0, r) || r < 1000 || r > 768000 || r != static_cast<unsigned>(r))
          return FailWith(kExitUsage,
                          "panel: --rate " + v + ": expected a whole number of Hz, 1000 … 768000");
        rate = static_cast<unsigned>(r);
      } else if (a == "--close-after") {
        if (!ParseTime(v, 0.0, closeAfter) || closeAfter <= 0 || closeAfter > 86400)
          return FailWith(kExitUsage, "panel: --close-after " + v + ": expected seconds, more than 0");
      } else {
        (a == "--params" ? paramsIn : paramsOut) = v;
      }
      continue;
    }
    if (!a.empty() && a[0] == '-')
      return FailWith(kExitUsage, "panel: unknown option " + a + "\n" + kPanelUsage);
    // Splits at the first '=', so "a=b=c" is the name a with the value "b=c". The first word
    // without '=' is PROC, wherever it stands among the settings, and a second one is an error.
    const size_t eq = a.find('=');
    if (proc.empty() && eq == std::string::npos) {
      proc = a;
    } else if (eq == std::string::npos) {
      return FailWith(kExitUsage, "panel: expected name=value, got '" + a + "'");
    } else if (a.compare(0, eq, "mode") == 0) {
      // The comparison covers the whole name before '=', so "mod=1" and "modes=1" are ordinary
      // settings. A later mode= replaces an earlier one.
      modeText = a.substr(eq + 1);
    } else {
      settings.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
  }
  if (proc.empty()) return FailWith(kExitUsage, std::string("panel: expected PROC\n") + kPanelUsage);
  const CatalogEntry* entry = FindEntry(proc);
  if (!entry) return FailWith(kExitUsage, "unknown processor '" + proc + "'; valid names: " + CommandNames());
  const std::vector<PanelCatalogEntry> panels = panelsOf(*entry);
  const PanelCatalogEntry* chosen = nullptr;
  std::string modes;
  // Finds the panel and builds the list for the error message in one pass. Panels A with mode 0
  // and B with mode -1 are listed as "A (0), B", and B can be chosen only by its name.
  for (const PanelCatalogEntry& p : panels) {
    modes += (modes.empty() ? "" : ", ") + std::string(p.name) +
             (p.mode >= 0 ? " (" + std::to_string(p.mode) + ")" : "");
    if (modeText == p.name || (p.mode >= 0 && modeText == std::to_string(p.mode))) chosen = &p;
  }
  if (panels.empty()) return FailWith(kExitUsage, proc + " has no panel");
  if (!chosen) return FailWith(kExitUsage, proc + " has no panel mode '" + modeText + "'; modes: " + modes);

  auto processor = InspectProcessor(*entry);
  // The order of these locals matters: the panel goes first at the end, then its parent frame,
  // then the processor that may have created it.
  PanelFrame frame;
  std::unique_ptr<CSProcParamsDialog> panel = makePanel(*chosen, *processor, &frame);
  if (!panel) return FailWith(kExitFailed, proc + ": the panel cannot be made");
  // The record the panel edits: the processor's own, or for panels another
  // processor offers (the equalizer's fade panel), that processor's.
  std::unique_ptr<CSoundProcessorParams> record = NewRecordOf(*entry);  // the record render starts from
  // Tells whose record is being edited, which decides the tips and the form of the saved file. It
  // is null when recordClass is not in the catalogue; record then stays the one made from entry.
  const CatalogEntry* recordEntry = entry;
  if (chosen->recordClass != nullptr) {
    recordEntry = entryForClass(chosen->recordClass);
    if (recordEntry != nullptr) record.reset(InspectProcessor(*recordEntry)->CreateParameters());
  }
  std::string error;
  int code = kExitOk;
  if (!paramsIn.empty() && recordEntry != nullptr && IsChainFile(paramsIn)) {
    // Settings --save-params stored as a one-stage chain: the record and the
    // values of its table its own form does not hold (the panel shows no
    // host option).
    std::vector<ChainStageRequest> stages{{recordEntry, {}}};
    StoredChain stored;
    if ((code = ApplyStoredChain(paramsIn, stages, stored, error)) != kExitOk) return FailWith(code, error);
    *record = *stored.records[0];
    // False with an empty error means the record has no field of that name, which is let pass
    // here. Only a value that the field refuses stops the command.
    for (const auto& [name, value] : stored.settings[0])
      if (!ApplyFieldValue(*record, name, value, error) && !error.empty())
        return FailWith(kExitUsage, paramsIn + ": " + error);
  } else if (!paramsIn.empty() && !LoadRecordFile(*record, paramsIn, code, error)) {
    return FailWith(code, error);
  }
  // Settings from the command line come after the parameter file, so they override its values.
  std::set<std::string> seen;
  for (const auto& [name, value] : settings) {
    if (!seen.insert(name).second) return FailWith(kExitUsage, name + " is given twice");
    // Cleared so that an empty error after a failure can only mean an unknown name; a message
    // means the name is known but its value was refused.
    error.clear();
    if (!ApplyFieldValue(*record, name, value, error)) {
      if (!error.empty()) return FailWith(kExitUsage, error);
      std::string names;
      for (const ParamDescriptor& d : record->GetParamTable())
        names += (names.empty() ? "" : ", ") + std::string(d.name);
      return FailWith(kExitUsage, "unknown parameter '" + name + "'; valid names: " + names);
    }
  }
  // Checked once file and settings are both in, so the check sees the final combination of values.
  if (!ValidateRecord(*record, error)) return FailWith(kExitUsage, error);

  std::string reason;
  // Comes after the argument checks, so that a usage error is reported as one even where no window
  // can be shown.
  if (!CanShowWindows(false, reason)) return FailWith(kExitFailed, "panel: " + reason);
  if (!panel->Create(&frame)) return FailWith(kExitFailed, proc + ": the panel cannot be made");
  panel->SetFormat(PcmFormat(rate, 2, 16));
  panel->Processing(0);
  if (!panel->SetParameters(record.get()))
    return FailWith(kExitFailed, proc + ": the panel refuses its record");

  // describe reads the fields into this clone, so that showing the current text never alters
  // record. Only readBack writes the panel's values into record.
  std::unique_ptr<CSoundProcessorParams> live = record->Clone();
  const auto describe = [&] {
    if (panel->GetParameters(live.get())) return describeRecord(*live);
    return std::string("(a field is not acceptable)");
  };
  const auto readBack = [&] { return panel->GetParameters(record.get()) != 0; };
  const std::string title =
      std::string("zarnsp ") + entry->command + " (" + chosen->name + ", " + std::to_string(rate) + " Hz)";
  const auto tipOf = [&](const char* name) {
    return recordEntry ? SettingTip(*recordEntry, *record, name) : std::string();
  };
  const PanelWindowResult result =
      RunPanelWindow(*panel, &frame, title, describe, readBack, tipOf, closeAfter);
  // Leaves before both the printing and the saving, so a cancelled panel writes no --save-params
  // file.
  if (!result.done) return FailWith(kExitCancelled, "panel: cancelled; nothing printed");
  // The panel has rewritten the record since the first check. A bad value now comes from the panel
  // and not from the arguments, hence kExitFailed and not kExitUsage.
  if (!ValidateRecord(*record, error)) return FailWith(kExitFailed, "the panel gave " + error);
  // Must come before the saving, which moves record into the job and leaves it null.
  std::printf("%s\n", describeRecord(*record).c_str());
  if (!paramsOut.empty()) {
    // As render saves it, so that render and the panel read each other's files.
    bool saved = false;
    if (recordEntry != nullptr) {
      RenderJob job;
      job.entry = recordEntry;
      job.params = std::move(record);
      saved = SaveSettingsFile(job, paramsOut, error);
    } else {
      saved = WriteSideFile(paramsOut, error, [&](const std::string& temp, std::string& why) {
        return SaveRecordFile(*record, temp, why);
      });
    }
    if (!saved) return FailWith(kExitFile, error);
  }
  return kExitOk;
}

}  // namespace host
