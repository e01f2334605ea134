// The studio's whole behaviour without a toolkit: documents (one per tab)
// loaded on a worker thread, the view and selection, waveform columns and
// spectrograms, the processor and its record, the looping preview with A/B
// bypass on the sound card, and renders on a worker thread.
//
// Threads: every member is called from one thread, the user-interface
// thread (a test's thread headless). Loading, rendering and the spectrograms
// run on threads of their own; Poll, called regularly (every 20–50 ms),
// collects what they finished and keeps the preview looping. Nothing blocks for long except
// Stop and the destructor, which wait for the preview's processor to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/Spectrogram.h"
#include "analysis/Waveform.h"
#include "framework/ParamTable.h"
#include "platform/wavefile/WaveHeader.h"

class CSoundProcessor;
class CSoundProcessorParams;
class CSProcParamsDialog;
class CWnd;
class CWaveFileFeed;

namespace host {
struct CatalogEntry;
struct HostOption;
}

namespace studio {

class CStudioPlaySink;

struct Document {
  std::string path;
  unsigned rate = 0;
  int channels = 0;
  int bits = 0;
  std::int64_t frames = 0;
  // The file's format, as the processors take it.
  WAVEHEADERSTRUCT Format() const { return WAVEHEADERSTRUCT(PcmFormat(rate, channels, bits)); }
  std::vector<std::vector<float>> samples;  // per channel, −1 … 1
  std::string info;                         // the lines of `zarnsp info`
  // View and selection, in frames.
  std::int64_t viewStart = 0, viewEnd = 0;
  std::int64_t selStart = 0, selEnd = 0;  // selEnd == selStart: no selection
};

class StudioModel {
 public:
  StudioModel();
  ~StudioModel();
  StudioModel(const StudioModel&) = delete;
  StudioModel& operator=(const StudioModel&) = delete;

  // Documents. Open starts loading (false with the reason when the file
  // cannot be read; what is open stays as it was); Poll adds the tab when
  // the load ends. One load at a time.
  bool Open(const std::string& path, std::string& error);
  bool Loading() const { return m_loading.load(); }
  double LoadProgress() const { return m_loadProgress.load(); }
  void CancelLoad() { m_cancelLoad = true; }
  int DocumentCount() const { return static_cast<int>(m_docs.size()); }
  int ActiveDocument() const { return m_active; }
  void SetActiveDocument(int index);
  void CloseDocument(int index);
  const Document* Current() const;

  // Collects finished loads and renders, restarts a looping preview at the
  // end of its range, watches the device. True when something changed.
  bool Poll();
  // Messages for the user (failures, notes), oldest first; taking empties.
  std::vector<std::string> TakeMessages();

  // View (frames of the current document).
  void ShowAll();
  void Zoom(double factor, std::int64_t centre);  // factor < 1 zooms in
  void Scroll(std::int64_t frames);
  // Selection; an empty one (a == b) means the whole file for preview and
  // spectrograms. Cut to the file.
  void Select(std::int64_t a, std::int64_t b);
  std::int64_t RangeStart() const;  // the selection, or the whole file
  std::int64_t RangeEnd() const;
  static constexpr double kSpectrogramSeconds = 30.0;
  // The view's columns of one channel.
  std::vector<WaveformColumn> Overview(int channel, int columns) const;
  // The spectrogram of the selection (channels mixed), before or after the
  // processor with its current settings (rendered from a temporary copy of
  // the selection). Of the first kSpectrogramSeconds of a longer selection.
  // Blocks while it renders and computes.
  bool SelectionSpectrogram(bool processed, CSpectrogram& out, std::string& error);
  // The same off this thread: the request takes the selection and the
  // settings as they are now and a worker computes it. A newer request of
  // the same kind cancels the one being computed and replaces one waiting:
  // the last request wins, and only its result is handed over.
  struct SpectrogramResult {
    bool ok = false;
    CSpectrogram spectrogram;
    std::string error;  // when not ok
  };
  void RequestSpectrogram(bool processed);
  // Whether the last request's result has not been taken yet.
  bool SpectrogramPending(bool processed) const;
  // The last request's result, once, when it is ready.
  bool TakeSpectrogram(bool processed, SpectrogramResult& out);

  // Processors of the host's catalogue.
  std::vector<std::string> ProcessorNames() const;
  struct ProcessorInfo {
    std::string command;   // "dehiss"
    std::string fullName;  // the tool's own name
    std::string summary;   // one line of what it does
  };
  std::vector<ProcessorInfo> Processors() const;
  bool ChooseProcessor(const std::string& command, std::string& error);
  std::string ProcessorName() const;
  ParamTable Parameters() const;
  double Value(const std::string& name) const;
  // A changed setting (what a panel's message 1054 announces): checked
  // against its range, then passed to the running preview's processor when
  // it can take it; otherwise the preview restarts from where it is heard.
  bool SetParameter(const std::string& name, double value, std::string& error);
  std::vector<std::string> Presets() const;  // the equalizer's, at the document's rate
  bool ApplyPreset(const std::string& name, std::string& error);
  // The host options that name a setting of the record among a few choices
  // (damping, harmonics, mode): for the form beside the table's rows.
  std::vector<const host::HostOption*> ChoiceOptions() const;
  // The choice the record holds now; empty when none matches.
  std::string Choice(const std::string& option) const;
  // Applies a choice as `render` does, then as SetParameter passes it on.
  bool SetChoice(const std::string& option, const std::string& choice, std::string& error);
  // The record in its archive form.
  bool SaveSettings(const std::string& path, std::string& error) const;
  bool LoadSettings(const std::string& path, std::string& error);
  const CSoundProcessorParams* Record() const { return m_params.get(); }
  // Counts the changes of the record (from any side), for views that follow it.
  int RecordVersion() const { return m_recordVersion; }
  // The `zarnsp render` line of the current document into out with the
  // current settings; complete is false when the record holds settings no
  // name of the command line reaches (Save settings and --params do).
  std::string CommandLine(const std::string& out, bool& complete) const;
  // Where a render of the current document goes unless the user says: beside
  // it, named after it and the processor ("take-equalizer.wav").
  std::string SuggestedOutput() const;
  // The tool tip of a setting of the current processor ("amount=0..100 %" and
  // its meaning); empty for an unknown name.
  std::string SettingTip(const std::string& name) const;

  // The processor's panels (the library's, in the window layer). A panel's
  // change message (1054) is read back into the record in Poll and applied
  // as SetParameter applies a change; ProcessingTick, every 100 ms, lets the
  // panel show the running processor's state (its clip light).
  std::vector<std::string> PanelModes() const;  // "name: description"
  struct PanelInfo {
    std::string name, description;
  };
  std::vector<PanelInfo> Panels() const;
  bool ShowPanel(int index, std::string& error);
  void ClosePanel();
  CSProcParamsDialog* Panel() const { return m_panel.get(); }
  void ProcessingTick();
  void OnPanelChanged();

  // Preview of the range on the sound card, looping. Play is false with the
  // reason when the device (or the processor) cannot start; the document,
  // the processor and its settings are kept.
  bool Play(std::string& error);
  void Stop();
  bool Playing() const { return m_processor != nullptr; }
  void SetBypass(bool on);
  bool Bypass() const { return m_bypass; }
  // The frame of the document being heard now.
  std::int64_t PlayPosition() const;
  // Whether the output reached full scale since the last call (the clip light).
  bool TakeClipped();
  int PreviewRestarts() const { return m_restarts; }
  bool PreviewUsesForker() const { return m_previewForker && m_processor; }
  // A sound card can be opened (checked once; the window says so when not).
  static bool SoundCardPresent();

  // Render of the current document into out through a temporary file beside
  // it, renamed on success; Poll opens the result in a new tab.
  enum class RenderState { Idle, Running, Done, Cancelled, Failed };
  bool StartRender(const std::string& out, std::string& error);
  void CancelRender() { m_cancelRender = true; }
  double RenderProgress() const { return m_renderProgress.load(); }
  RenderState GetRenderState() const { return m_renderState.load(); }
  // Waits for the load and the render threads (tests, shutdown), then Poll.
  void WaitIdle();
  // Called on the render thread once the render has started, just before the
  // file is run through the processor (null: nothing). Tests act there on a
  // render that is surely running, however fast the processor is. Set it
  // while no render runs.
  void SetBeforeRenderRun(std::function<void()> hook) { m_beforeRenderRun = std::move(hook); }

 private:
  struct Load;
  struct Render;
  struct SpectrogramJob;
  class SpectrogramWorker;
  std::unique_ptr<SpectrogramJob> MakeSpectrogramJob(bool processed, std::string& error) const;
  static bool RunSpectrogramJob(const SpectrogramJob& job, CSpectrogram& out, std::string& error,
                                const std::atomic<bool>* cancel);
  std::unique_ptr<SpectrogramWorker> m_spectrograms[2];  // before, processed
  void Message(const std::string& text);
  bool StartPreviewAt(std::int64_t from, std::string& error);
  void EndPreview();
  bool ApplyRecord(std::unique_ptr<CSoundProcessorParams> next, std::string& error);
  struct PanelMode;
  std::vector<PanelMode> Modes() const;
  std::unique_ptr<CWnd> m_panelHost;  // the panel's parent; hears 1054
  std::unique_ptr<CSProcParamsDialog> m_panel;

  std::vector<std::unique_ptr<Document>> m_docs;
  int m_active = -1;
  std::vector<std::string> m_messages;
  std::function<int(const char*, unsigned)> m_previousSink;
  std::mutex m_libMutex;
  std::vector<std::string> m_libMessages;  // from the library, any thread
  size_t LibraryMessageCount();
  std::string TakeLastLibraryMessage();

  std::thread m_loadThread;
  std::atomic<bool> m_loading{false}, m_cancelLoad{false};
  std::atomic<double> m_loadProgress{0};
  std::unique_ptr<Document> m_loaded;  // handed over by the load thread
  std::string m_loadError;
  std::mutex m_loadMutex;

  const host::CatalogEntry* m_entry = nullptr;
  std::unique_ptr<CSoundProcessorParams> m_params;

  CSoundProcessor* m_processor = nullptr;  // the preview's, running
  std::unique_ptr<CWaveFileFeed> m_feed;
  std::unique_ptr<CStudioPlaySink> m_sink;
  std::int64_t m_passStart = 0;  // file frame the current pass started at
  int m_playedAtPass = 0;        // the sink's played frames then
  bool m_bypass = false;
  bool m_previewForker = false;
  int m_recordVersion = 0;  // the preview runs the processor's forker
  int m_restarts = 0;

  std::thread m_renderThread;
  std::atomic<RenderState> m_renderState{RenderState::Idle};
  std::atomic<double> m_renderProgress{0};
  std::atomic<bool> m_cancelRender{false};
  std::function<void()> m_beforeRenderRun;
  std::string m_renderOut, m_renderError;
  bool m_renderCollected = true;
};

}  // namespace studio
