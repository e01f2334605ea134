/*
 * Holds the studio's open documents, the chosen processor with its settings record, and the work
 * done with them: loading, preview, spectrograms and renders. Loads, renders and requested
 * spectrograms run on their own threads, and the user-interface thread calls Poll regularly to
 * collect finished loads and renders and to loop the preview. Changes from parameters, choices and
 * the panel meet in ApplyRecord, which checks the record and passes it to the running processor or
 * restarts the preview at the same place. Renders and spectrograms take clones of the record, so
 * later edits do not reach them.
 */
#include "app/studio/StudioModel.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>

#include "analysis/Excerpt.h"
#include "app/host/Catalog.h"
#include "app/host/Chain.h"
#include "app/host/CommandLine.h"
#include "app/host/DeviceUse.h"
#include "app/host/FileInfo.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/RenderJob.h"
#include "base/Utilities.h"
#include "devices/WaveOut.h"
#include "effects/EqualizerPresets.h"
#include "endpoints/WaveFileEndpoints.h"
#include "framework/SoundProcessor.h"
#include "framework/SoundProcessorParams.h"
#include "panels/PanelCatalog.h"
#include "panels/SProcParamsDialog.h"
#include "platform/core/Exception.h"
#include "platform/core/File.h"
#include "platform/core/MessageSink.h"
#include "platform/ui/UserDriver.h"
#include "platform/wavefile/WaveFile.h"
#include "runner/RunProcessor.h"
#include "storage/WaveBuffer.h"

namespace studio {

// The window the studio's panel is the child of: the panel's change
// message reaches the model here.
class CStudioPanelHost : public CWnd {
 public:
  explicit CStudioPanelHost(StudioModel& model) : m_model(model) {
    Create(nullptr, "zarnsp studio", WS_POPUP, RECT{0, 0, 600, 400}, nullptr, 0);
  }
  // The message is handed on to the base class as well, so the window's normal handling still
  // takes place.
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == WM_PARAMS_CHANGED) m_model.OnPanelChanged();
    return CWnd::WindowProc(message, w, l);
  }

 private:
  StudioModel& m_model;
};

struct StudioModel::PanelMode {
  PanelCatalogEntry entry;
};

// The preview's sink: the play sink, with a note of output at full scale.
class CStudioPlaySink : public CSink {
 public:
  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* p) override { return m_play.GetFormat(p); }
  int SetFormat(void* p) override {
    const auto* f = static_cast<const tWAVEFORMATEX*>(p);
    // The scratch buffer gets its size here, before playing starts, so that OutBufferFull normally
    // need not allocate between two blocks.
    m_scratch.resize(static_cast<size_t>(CSoundProcessor::c_nDestinationBufferSize) + 64);
    m_blockAlign = f->nBlockAlign;
    m_bits = f->wBitsPerSample;
    return m_play.SetFormat(p);
  }
  int OutBufferFull(void* pEvent) override {
    auto* e = static_cast<SoundProcessorCallbackStruct*>(pEvent);
    CWaveBuffer& out = *e->pOutBuffer;
    const int n = out.GetDataInBuffer();
    if (m_bits == 16 && n > 0) {
      // A block of 441 frames in 16-bit stereo has 4 bytes per frame: 1764 bytes, which are 882
      // samples to look at.
      const size_t bytes = static_cast<size_t>(n) * m_blockAlign;
      if (m_scratch.size() < bytes) m_scratch.resize(bytes);  // only if the buffer grew
      // Reading moves the buffer's position, so it is set to the start before the scan and again
      // after it; the play sink then finds the buffer as it was.
      out.SetCurPos(0);
      out.ReadSamples(m_scratch.data(), n);
      out.SetCurPos(0);
      const auto* s = reinterpret_cast<const short*>(m_scratch.data());
      // Either end of the 16-bit range counts as full scale. One such sample is enough, so the
      // scan stops there; the flag stays set until TakeClipped clears it.
      for (size_t i = 0; i < bytes / 2; ++i)
        if (s[i] >= 32767 || s[i] <= -32768) {
          m_clipped = true;
          break;
        }
    }
    const int r = m_play.OutBufferFull(pEvent);
    // Once the device has stopped, nothing will play this block. It is emptied and the processor
    // is told to stop, while Poll sees the same flag and ends the preview with a message.
    if (m_play.m_nStopped) {
      out.ReleaseFromFront(out.GetDataInBuffer());
      e->bStop = TRUE;
    }
    return r;
  }
  CWavePlaySink m_play;
  // Written by the code that plays and read by the window through TakeClipped, hence atomic.
  std::atomic<bool> m_clipped{false};

 private:
  std::vector<char> m_scratch;
  int m_blockAlign = 4;
  int m_bits = 16;
};

namespace {

// What `zarnsp info` says of the file, with the peaks of the samples read.
std::string InfoText(const std::string& path, const WAVEHEADERSTRUCT& h, std::int64_t frames, bool extensible,
                     const std::vector<std::vector<float>>& samples) {
  host::FileInfo info;
  info.header = h;
  info.frames = frames;
  info.extensible = extensible;
  for (const auto& channel : samples) {
    // Peaks are given in 16-bit units whatever the file's format: a largest magnitude of 0.5
    // becomes 16384. A channel without samples gives 0.
    float peak = 0;
    for (float v : channel) peak = std::max(peak, std::fabs(v));
    info.peaks.push_back(static_cast<int>(std::lround(peak * 32768.0)));
  }
  return host::FormatFileInfo(path, info);
}

// The render's progress callback gets no user pointer; the render thread
// finds its model here.
thread_local StudioModel* tRenderModel = nullptr;
// These pointers are per thread, so a render and a spectrogram run at the same time each reach
// their own progress and cancel flag. Either may be null: a spectrogram run reports no progress.
thread_local std::atomic<double>* tRenderProgress = nullptr;
thread_local const std::atomic<bool>* tRenderCancel = nullptr;

// A result other than 0 asks the run to stop; the run then ends as RUN_CANCELLED.
int RenderProgressCallback(double fraction, void*) {
  if (tRenderProgress) tRenderProgress->store(fraction);
  return tRenderCancel && tRenderCancel->load() ? 1 : 0;
}

}  // namespace

// The sink in place before is kept, and the destructor puts it back.
StudioModel::StudioModel() {
  // The library's messages (a device's reason, a file's fault) are shown by
  // the window; they may come from any thread.
  m_previousSink = SetMessageSink([this](const char* text, UINT) {
    std::lock_guard<std::mutex> lock(m_libMutex);
    m_libMessages.emplace_back(text);
    return IDOK;
  });
}

// StartPreviewAt compares this count before and after opening the device, to learn whether the
// library has already given a reason.
size_t StudioModel::LibraryMessageCount() {
  std::lock_guard<std::mutex> lock(m_libMutex);
  return m_libMessages.size();
}

// The message is removed, so text returned as an error does not appear a second time through
// TakeMessages.
std::string StudioModel::TakeLastLibraryMessage() {
  std::lock_guard<std::mutex> lock(m_libMutex);
  if (m_libMessages.empty()) return "";
  std::string last = m_libMessages.back();
  m_libMessages.pop_back();
  return last;
}

// Each thread uses members of this object, so all of them are joined before the members go. The
// cancel flags are set before the joins, which would otherwise wait for a whole load or render.
// The message sink is put back last, because the threads may report messages until they end.
StudioModel::~StudioModel() {
  for (auto& worker : m_spectrograms) worker.reset();
  Stop();
  ClosePanel();
  m_cancelLoad = true;
  m_cancelRender = true;
  if (m_loadThread.joinable()) m_loadThread.join();
  if (m_renderThread.joinable()) m_renderThread.join();
  SetMessageSink(m_previousSink);
}

void StudioModel::Message(const std::string& text) { m_messages.push_back(text); }

// Library messages come first, each different text once, since one fault may be reported several
// times. The model's own messages follow in order. Both lists are empty afterwards, and only the
// library's needs the lock.
std::vector<std::string> StudioModel::TakeMessages() {
  std::vector<std::string> out;
  {
    std::lock_guard<std::mutex> lock(m_libMutex);
    for (auto& m : m_libMessages)
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
    m_libMessages.clear();
  }
  for (auto& m : m_messages) out.push_back(std::move(m));
  m_messages.clear();
  return out;
}

// The header is read at once, so a file that cannot be opened fails here with a reason. The
// samples are read on the load thread, and true means only that loading has begun; the document
// appears in a later Poll.
bool StudioModel::Open(const std::string& path, std::string& error) {
  if (m_loading) {
    error = "a file is still being opened";
    return false;
  }
  CWaveFile probe;
  if (!probe.Open(path.c_str(), CWaveFile::modeWaveRead)) {
    error = probe.GetErrorText().str();
    return false;
  }
  const WAVEHEADERSTRUCT h = probe.GetHeader(true);
  const std::int64_t frames = probe.GetTotalFrames64();
  const bool extensible = probe.IsExtensible();
  probe.Close();
  // Ranges are passed to the feed and to the copy function as int, so a frame number must fit in
  // 32 bits.
  if (frames > INT32_MAX) {
    error = path + ": too long for the studio (more than 2^31 frames)";
    return false;
  }
  // A load that has ended leaves a joinable thread until it is collected, and assigning to a
  // joinable std::thread ends the program.
  if (m_loadThread.joinable()) m_loadThread.join();
  m_loading = true;
  m_cancelLoad = false;
  m_loadProgress = 0;
  m_loadThread = std::thread([this, path, h, frames, extensible] {
    auto doc = std::make_unique<Document>();
    doc->path = path;
    doc->rate = h.sampleRate;
    doc->channels = h.channels;
    doc->bits = h.bitsPerSample;
    doc->frames = frames;
    std::string err;
    bool ok = true;
    for (int c = 1; c <= h.channels && ok; ++c) {
      SoundExcerpt e;
      // The progress of one channel is scaled to the whole file: halfway through channel 2 of 2
      // gives (1 + 0.5) / 2 = 0.75.
      ok = ReadExcerpt(
          path, {c, 0, -1}, e, err, [&](double f) { m_loadProgress = (c - 1 + f) / h.channels; },
          &m_cancelLoad);
      if (ok) doc->samples.push_back(std::move(e.samples));
      if (frames == 0) {  // an empty file opens as an empty document
        ok = true;
        err.clear();
        doc->samples.emplace_back();
      }
    }
    if (ok) {
      // The peaks are computed before the lock is taken, since going through all samples takes
      // time.
      doc->info = InfoText(path, h, frames, extensible, doc->samples);
      doc->viewEnd = frames;
    }
    std::lock_guard<std::mutex> lock(m_loadMutex);
    if (ok)
      m_loaded = std::move(doc);
    else
      m_loadError = err == "cancelled" ? "" : err;
    // Cleared last and under the lock, so that Poll finds the result or the error complete once it
    // sees that loading has ended. A cancelled load leaves an empty error, which Poll does not
    // report.
    m_loading = false;
  });
  return true;
}

// Meant to be called regularly on the user-interface thread, since documents, messages and the
// preview are changed here without a lock. It returns true when the window has something new to
// show: a load or render that ended, or a preview that broke off.
bool StudioModel::Poll() {
  bool changed = false;
  if (m_panelHost) DispatchPostedMessages();  // the panel's change messages
  if (!m_loading && m_loadThread.joinable()) {
    m_loadThread.join();
    std::lock_guard<std::mutex> lock(m_loadMutex);
    if (m_loaded) {
      // A document that has just loaded becomes the active one, which also stops a running preview
      // of the previous one.
      m_docs.push_back(std::move(m_loaded));
      SetActiveDocument(static_cast<int>(m_docs.size()) - 1);
    } else if (!m_loadError.empty()) {
      Message(m_loadError);
    }
    m_loadError.clear();
    changed = true;
  }
  if (m_processor != nullptr) {
    if (m_sink->m_play.m_nStopped) {
      Message("the sound card stopped playing; the preview has ended");
      EndPreview();
      changed = true;
    } else if (m_processor->m_bFinished) {
      // The end of the range: the next pass follows the queued blocks.
      const Document* d = Current();
      // The range is read anew at each pass, so a selection changed while playing takes effect at
      // the next repeat.
      const std::int64_t a = RangeStart(), b = RangeEnd();
      if (d != nullptr && b > a) {
        m_feed->SetRange(static_cast<int>(a), static_cast<int>(b));
        m_processor->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
        // Waits up to about 100 ms for the processor to begin, so that the next Poll does not take
        // the same end for a new one and start the pass twice.
        for (int i = 0; i < 100 && m_processor->m_bFinished; ++i) Sleep(1);
      }
    }
  }
  // The render thread sets its state last, so a state other than Running means the result is
  // ready. The collected flag makes sure that each render is handled once.
  if (!m_renderCollected && m_renderState != RenderState::Running) {
    if (m_renderThread.joinable()) m_renderThread.join();
    m_renderCollected = true;
    changed = true;
    if (m_renderState == RenderState::Done) {
      std::string error;
      // Only begins the loading of the rendered file; the new document is added by a later Poll.
      if (!Open(m_renderOut, error)) Message(error);
    } else if (m_renderState == RenderState::Failed) {
      Message(m_renderError);
    }
  }
  return changed;
}

void StudioModel::WaitIdle() {
  while (m_loading || m_renderState == RenderState::Running) Sleep(1);
  // The first Poll collects what has ended and may begin loading a rendered file. The second wait
  // and Poll are needed to bring that file in as well.
  Poll();
  while (m_loading) Sleep(1);  // the rendered file opening
  Poll();
}

void StudioModel::SetActiveDocument(int index) {
  if (index < 0 || index >= DocumentCount() || index == m_active) return;
  // The preview takes its range and position from the current document, so it must end before the
  // index changes.
  Stop();
  m_active = index;
}

void StudioModel::CloseDocument(int index) {
  if (index < 0 || index >= DocumentCount()) return;
  if (index == m_active) Stop();
  m_docs.erase(m_docs.begin() + index);
  m_active = m_docs.empty() ? -1 : std::min(m_active, DocumentCount() - 1);
}

// Null when no document is active, which callers must check. The pointer is valid only until that
// document is closed.
const Document* StudioModel::Current() const {
  return m_active >= 0 && m_active < DocumentCount() ? m_docs[static_cast<size_t>(m_active)].get() : nullptr;
}

void StudioModel::ShowAll() {
  if (m_active < 0) return;
  Document& d = *m_docs[static_cast<size_t>(m_active)];
  d.viewStart = 0;
  d.viewEnd = d.frames;
}

// A factor below 1 zooms in, and the frame at centre keeps its relative place. With 10000 frames
// and a view of 0 to 1000, factor 0.5 at frame 250 gives a span of 500 and a start of 250 − 0.25 ×
// 500 = 125, so the view is 125 to 625. The span is at least 16 frames, and the test is written so
// that a NaN factor is refused too.
void StudioModel::Zoom(double factor, std::int64_t centre) {
  if (m_active < 0 || !(factor > 0)) return;
  Document& d = *m_docs[static_cast<size_t>(m_active)];
  const double span = std::clamp(static_cast<double>(d.viewEnd - d.viewStart) * factor, 16.0,
                                 static_cast<double>(std::max<std::int64_t>(d.frames, 16)));
  const double rel = d.viewEnd > d.viewStart ? static_cast<double>(centre - d.viewStart) /
                                                   static_cast<double>(d.viewEnd - d.viewStart)
                                             : 0.5;
  std::int64_t start = static_cast<std::int64_t>(std::llround(centre - rel * span));
  start = std::clamp<std::int64_t>(start, 0,
                                   std::max<std::int64_t>(0, d.frames - static_cast<std::int64_t>(span)));
  d.viewStart = start;
  d.viewEnd = start + static_cast<std::int64_t>(span);
}

// The span stays the same and the view stops at the ends of the file: in 1000 frames, a view of
// 700 to 900 moved by 200 becomes 800 to 1000.
void StudioModel::Scroll(std::int64_t frames) {
  if (m_active < 0) return;
  Document& d = *m_docs[static_cast<size_t>(m_active)];
  const std::int64_t span = d.viewEnd - d.viewStart;
  const std::int64_t start =
      std::clamp<std::int64_t>(d.viewStart + frames, 0, std::max<std::int64_t>(0, d.frames - span));
  d.viewStart = start;
  d.viewEnd = start + span;
}

// The ends may come in either order, as when dragging to the left: 500 and 200 select 200 to 500.
// Equal ends make an empty selection, which RangeStart and RangeEnd treat as the whole file.
void StudioModel::Select(std::int64_t a, std::int64_t b) {
  if (m_active < 0) return;
  Document& d = *m_docs[static_cast<size_t>(m_active)];
  if (a > b) std::swap(a, b);
  d.selStart = std::clamp<std::int64_t>(a, 0, d.frames);
  d.selEnd = std::clamp<std::int64_t>(b, 0, d.frames);
}

std::int64_t StudioModel::RangeStart() const {
  const Document* d = Current();
  return d && d->selEnd > d->selStart ? d->selStart : 0;
}

std::int64_t StudioModel::RangeEnd() const {
  const Document* d = Current();
  if (!d) return 0;
  return d->selEnd > d->selStart ? d->selEnd : d->frames;
}

// The result has one entry per column asked for, even when there is no document or no such
// channel, so the caller can draw it without checking its size.
std::vector<WaveformColumn> StudioModel::Overview(int channel, int columns) const {
  std::vector<WaveformColumn> out(static_cast<size_t>(std::max(columns, 0)));
  const Document* d = Current();
  if (!d || channel < 0 || channel >= static_cast<int>(d->samples.size())) return out;
  const auto& x = d->samples[static_cast<size_t>(channel)];
  ComputeWaveformColumns(x.data(), static_cast<std::int64_t>(x.size()), d->viewStart, d->viewEnd, out.data(),
                         columns);
  return out;
}

// What a spectrogram needs, taken on the user-interface thread: the mix of
// the range (before), or the file, the range and a copy of the settings
// (after the processor).
struct StudioModel::SpectrogramJob {
  bool processed = false;
  std::string error;  // the request could not be made: the result is this
  unsigned rate = 0;
  // Copied from the document, so that the worker needs no access to it and the document may be
  // closed while the job runs.
  std::vector<float> mix;
  std::string path;
  std::int64_t a = 0, b = 0;
  WAVEHEADERSTRUCT format;
  const host::CatalogEntry* entry = nullptr;
  std::unique_ptr<CSoundProcessorParams> params;
};

// One kind of spectrogram on a thread of its own. Submit replaces the job
// waiting and cancels the one running; a result is kept only when it is the
// last request's.
class StudioModel::SpectrogramWorker {
 public:
  // The running job is cancelled and the thread is woken in case it waits for work; the join then
  // takes no longer than the job needs to notice the flag.
  ~SpectrogramWorker() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_cancel = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }
  void Submit(std::unique_ptr<SpectrogramJob> job) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_waiting = std::move(job);
      m_waitingFor = ++m_requested;
      // Set under the same lock with which Run clears it on taking a job. A cancel can therefore
      // never be lost, nor hit the new job instead of the old one.
      m_cancel = true;  // the one running, if any, is not wanted any more
      if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_one();
  }
  bool Pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_taken < m_requested;
  }
  // Gives each result once, and only that of the latest request. After two quick requests
  // m_requested is 2, so a result for request 1 is dropped; once the second is stored, m_resultFor
  // is 2 and Take succeeds, setting m_taken to 2.
  bool Take(SpectrogramResult& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_resultFor != m_requested || m_taken == m_requested) return false;
    out = std::move(m_result);
    m_taken = m_requested;
    return true;
  }

 private:
  void Run() {
    for (;;) {
      std::unique_ptr<SpectrogramJob> job;
      std::uint64_t request = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition covers a job submitted before the thread began to wait, and a wake-up
        // without cause. Stopping comes before a waiting job.
        m_wake.wait(lock, [this] { return m_stop || m_waiting; });
        if (m_stop) return;
        job = std::move(m_waiting);
        request = m_waitingFor;
        m_cancel = false;
      }
      SpectrogramResult r;
      // Runs without the lock, so that Submit, Pending and Take do not block the window while a
      // spectrogram is computed.
      r.ok = job->error.empty() && RunSpectrogramJob(*job, r.spectrogram, r.error, &m_cancel);
      if (!job->error.empty()) r.error = job->error;
      std::lock_guard<std::mutex> lock(m_mutex);
      // A newer request may have arrived during the computation; this result is then dropped and
      // the loop takes the waiting job.
      if (request == m_requested) {
        m_result = std::move(r);
        m_resultFor = request;
      }
    }
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_thread;
  std::unique_ptr<SpectrogramJob> m_waiting;
  // Request numbers count from 1, and 0 means none yet. Pending is true while m_taken is behind
  // m_requested.
  std::uint64_t m_requested = 0, m_waitingFor = 0, m_resultFor = 0, m_taken = 0;
  SpectrogramResult m_result;
  std::atomic<bool> m_cancel{false};
  bool m_stop = false;
};

std::unique_ptr<StudioModel::SpectrogramJob> StudioModel::MakeSpectrogramJob(bool processed,
                                                                             std::string& error) const {
  const Document* d = Current();
  if (!d) {
    error = "no file is open";
    return nullptr;
  }
  if (processed && !m_entry) {
    error = "choose a processor first";
    return nullptr;
  }
  auto job = std::make_unique<SpectrogramJob>();
  job->processed = processed;
  job->rate = d->rate;
  // At most the first kSpectrogramSeconds of the range.
  job->a = RangeStart();
  // The cap counts from the start of the range, so a long selection shows its beginning.
  job->b = std::min(RangeEnd(), job->a + static_cast<std::int64_t>(kSpectrogramSeconds * d->rate));
  if (!processed) {
    // The channels are averaged: samples of 0.5 and 0.1 in a stereo file give 0.3.
    job->mix.assign(static_cast<size_t>(job->b - job->a), 0.0f);
    for (const auto& ch : d->samples)
      for (std::int64_t t = job->a; t < job->b; ++t)
        job->mix[static_cast<size_t>(t - job->a)] += ch[static_cast<size_t>(t)] / d->channels;
  } else {
    job->path = d->path;
    job->format = d->Format();
    job->entry = m_entry;
    job->params = m_params->Clone();
  }
  return job;
}

// Runs on any thread, since it uses only the job and no member of the model. A job before the
// processor has its mix ready. A processed one is copied to a temporary file, rendered to a second
// one and read back as a mix. Both kinds then go through the same transform, so the two pictures
// can be compared.
bool StudioModel::RunSpectrogramJob(const SpectrogramJob& job, CSpectrogram& out, std::string& error,
                                    const std::atomic<bool>* cancel) {
  std::vector<float> processedMix;
  const std::vector<float>* mix = &job.mix;
  if (job.processed) {
    // The selection through the processor, via temporary files.
    const CString inName = CWaveFile::GetTempName(), outName = CWaveFile::GetTempName();
    // Declared before the files are made, so both are removed on each way out, including errors
    // and a cancel.
    struct Remove {
      std::string a, b;
      ~Remove() {
        std::remove(a.c_str());
        std::remove(b.c_str());
      }
    } remove{inName.str(), outName.str()};
    {
      // The copy is closed inside the condition, so a write that fails only on closing counts as
      // an error, and the processor reads a finished file.
      CWaveFile src, dst;
      if (!src.Open(job.path.c_str(), CWaveFile::modeWaveRead) ||
          !dst.Open(inName, CWaveFile::modeWaveCreate) ||
          CopyFileWave(&src, &dst, static_cast<int>(job.a), static_cast<int>(job.b - job.a)) !=
              job.b - job.a ||
          !dst.Close()) {
        error = job.path + ": cannot copy the selection to a temporary file";
        return false;
      }
    }
    host::RenderJob render;
    render.entry = job.entry;
    render.input = inName.str();
    // The job is const and the prepare step gets the render by reference, so it works on a clone.
    render.params = job.params->Clone();
    render.quiet = true;
    render.inputHeader = job.format;  // the copy is the file's format, b − a frames
    render.inputFrames = job.b - job.a;
    if (job.entry->prepare && !job.entry->prepare(render, error)) return false;
    RunReport report;
    tRenderProgress = nullptr;
    tRenderCancel = cancel;
    const int r = host::RunJob(render, outName.str(), cancel ? &RenderProgressCallback : nullptr, report);
    // The pointer is cleared as soon as the run ends, since the flag belongs to the caller and the
    // thread may live longer.
    tRenderCancel = nullptr;
    if (r == RUN_CANCELLED) {
      error = "cancelled";
      return false;
    }
    if (r != RUN_COMPLETED) {
      error =
          "the processor failed on the selection" + (report.reason.empty() ? "" : " (" + report.reason + ")");
      return false;
    }
    SoundExcerpt e;
    // Channels are numbered from 1, and 0 asks for the mix of all of them, like the mix of the
    // unprocessed job.
    if (!ReadExcerpt(outName.str(), {0, 0, -1}, e, error)) return false;
    processedMix = std::move(e.samples);
    mix = &processedMix;
  }
  SpectrogramSettings settings;
  // At 44100 Hz the window is 2048 frames with a hop of 512, at 22050 Hz 1024 with 256, and at
  // 8000 Hz 512 with 128.
  settings.fftSize = job.rate >= 32000 ? 2048 : job.rate >= 16000 ? 1024 : 512;
  settings.hop = settings.fftSize / 4;
  if (!ComputeSpectrogram(mix->data(), static_cast<std::int64_t>(mix->size()), job.rate, settings, out,
                          cancel)) {
    error = cancel && cancel->load() ? "cancelled" : "cannot compute the spectrogram";
    return false;
  }
  return true;
}

// The direct form: it computes on the caller's thread, cannot be cancelled, and returns when the
// spectrogram is ready.
bool StudioModel::SelectionSpectrogram(bool processed, CSpectrogram& out, std::string& error) {
  const std::unique_ptr<SpectrogramJob> job = MakeSpectrogramJob(processed, error);
  return job && RunSpectrogramJob(*job, out, error, nullptr);
}

void StudioModel::RequestSpectrogram(bool processed) {
  std::string error;
  std::unique_ptr<SpectrogramJob> job = MakeSpectrogramJob(processed, error);
  // A request that cannot be made is submitted too, carrying only its error. It thereby replaces
  // an older job still running, and the window receives the reason through TakeSpectrogram like
  // any other result.
  if (!job) {
    job = std::make_unique<SpectrogramJob>();
    job->error = error;
  }
  auto& worker = m_spectrograms[processed ? 1 : 0];
  if (!worker) worker = std::make_unique<SpectrogramWorker>();
  worker->Submit(std::move(job));
}

bool StudioModel::SpectrogramPending(bool processed) const {
  const auto& worker = m_spectrograms[processed ? 1 : 0];
  return worker && worker->Pending();
}

bool StudioModel::TakeSpectrogram(bool processed, SpectrogramResult& out) {
  const auto& worker = m_spectrograms[processed ? 1 : 0];
  return worker && worker->Take(out);
}

std::vector<std::string> StudioModel::ProcessorNames() const {
  std::vector<std::string> names;
  for (const auto& e : host::Catalog()) names.emplace_back(e.command);
  return names;
}

std::vector<StudioModel::ProcessorInfo> StudioModel::Processors() const {
  std::vector<ProcessorInfo> out;
  for (const auto& e : host::Catalog()) {
    auto inspect = host::InspectProcessor(e);
    out.push_back({e.command, inspect ? inspect->GetToolName().str() : e.command, e.summary});
  }
  return out;
}

// The name is checked and a processor made on trial before anything is stopped, so a wrong name
// leaves the current choice and its preview alone. The position is read before Stop, because
// afterwards only the start of the range is known.
bool StudioModel::ChooseProcessor(const std::string& command, std::string& error) {
  const host::CatalogEntry* entry = host::FindEntry(command);
  if (!entry) {
    error = "unknown processor '" + command + "'; valid names: " + host::CommandNames();
    return false;
  }
  auto inspect = host::InspectProcessor(*entry);
  if (!inspect) {
    error = "cannot make the " + command + " processor";
    return false;
  }
  const bool wasPlaying = Playing();
  const std::int64_t at = PlayPosition();
  Stop();
  ClosePanel();
  m_entry = entry;
  m_params = host::NewRecordOf(*entry);  // the record a render starts from
  if (wasPlaying && !StartPreviewAt(at, error)) return false;
  return true;
}

std::string StudioModel::ProcessorName() const { return m_entry ? m_entry->command : ""; }

ParamTable StudioModel::Parameters() const { return m_params ? m_params->GetParamTable() : ParamTable(); }

double StudioModel::Value(const std::string& name) const {
  if (!m_params) return 0;
  const ParamDescriptor* d = FindParam(m_params->GetParamTable(), name.c_str());
  return d ? d->get(*m_params) : 0;
}

// The change is tried on a clone, so an unknown name or a value out of bounds leaves the record in
// use as it was.
bool StudioModel::SetParameter(const std::string& name, double value, std::string& error) {
  if (!m_params) {
    error = "choose a processor first";
    return false;
  }
  std::unique_ptr<CSoundProcessorParams> next = m_params->Clone();
  // The exact text: a value must not lose digits on its way to the record.
  if (!host::ApplyFieldValue(*next, name, host::ExactNumber(value), error)) {
    if (error.empty()) error = "unknown parameter '" + name + "' for " + m_entry->command;
    return false;
  }
  if (!host::ValidateRecord(*next, error)) return false;
  if (m_panel) m_panel->SetParameters(next.get());
  return ApplyRecord(std::move(next), error);
}

// The common way for changed settings to take effect. The record is replaced only once it is
// valid, and without a preview that is all.
bool StudioModel::ApplyRecord(std::unique_ptr<CSoundProcessorParams> next, std::string& error) {
  if (!host::ValidateRecord(*next, error)) return false;
  m_params = std::move(next);
  ++m_recordVersion;
  if (!m_processor) return true;
  // A forker takes any change: what its child cannot take live, a new
  // child does, spliced in at the same point of the stream.
  if (m_previewForker || m_processor->CanChangeParameters(m_params.get())) {
    m_processor->ParametersChanged(m_params.get());
    return true;
  }
  // A change the running processor cannot take: a new one, from where the
  // user is listening.
  const std::int64_t at = PlayPosition();
  // The position was read just before this, since PlayPosition falls back to the start of the
  // range once the processor is gone.
  EndPreview();
  ++m_restarts;
  return StartPreviewAt(at, error);
}

// Without an open file the line shows IN.wav in its place. The flag complete is passed on from the
// host; it is false when no processor is chosen.
std::string StudioModel::CommandLine(const std::string& out, bool& complete) const {
  const Document* d = Current();
  complete = false;
  if (!m_entry || !m_params) return "";
  const host::RenderLine line = host::RenderCommandLine(*m_entry, *m_params, d ? d->path : "IN.wav", out);
  complete = line.complete;
  return line.text;
}

// For /music/take.wav and the equalizer this gives /music/take-equalizer.wav. Another extension
// stays in the name, and a name that is only ".wav" is not shortened.
std::string StudioModel::SuggestedOutput() const {
  const Document* d = Current();
  std::string base = d ? d->path : "out.wav";
  if (base.size() > 4 &&
      (base.compare(base.size() - 4, 4, ".wav") == 0 || base.compare(base.size() - 4, 4, ".WAV") == 0))
    base.resize(base.size() - 4);
  return base + "-" + ProcessorName() + ".wav";
}

std::string StudioModel::SettingTip(const std::string& name) const {
  return m_entry && m_params ? host::SettingTip(*m_entry, *m_params, name) : "";
}

std::vector<StudioModel::PanelMode> StudioModel::Modes() const {
  std::vector<PanelMode> out;
  if (!m_entry || !m_params) return out;
  for (const PanelCatalogEntry& p : PanelCatalog()) {
    // Only panels of this processor's own record (not the equalizer's fade
    // and normalize modes, which edit those processors' records).
    if (std::string(p.processorClass) != m_entry->className || p.recordClass != nullptr) continue;
    out.push_back({p});
  }
  return out;
}

std::vector<std::string> StudioModel::PanelModes() const {
  std::vector<std::string> names;
  for (const PanelInfo& p : Panels()) names.push_back(p.name + ": " + p.description);
  return names;
}

std::vector<StudioModel::PanelInfo> StudioModel::Panels() const {
  std::vector<PanelInfo> out;
  for (const PanelMode& m : Modes()) out.push_back({m.entry.name, m.entry.description});
  return out;
}

// The index counts within Modes, the panels of the chosen processor, and not within the whole
// catalogue. The panel open before is closed first, even if the new one then fails. The new panel
// becomes m_panel only after it has accepted the record, so OnPanelChanged never reads one that is
// half set up.
bool StudioModel::ShowPanel(int index, std::string& error) {
  ClosePanel();
  const auto modes = Modes();
  if (index < 0 || index >= static_cast<int>(modes.size())) {
    error = ProcessorName() + " has no panel " + std::to_string(index);
    return false;
  }
  if (!m_panelHost) m_panelHost = std::make_unique<CStudioPanelHost>(*this);
  const PanelCatalogEntry& p = modes[static_cast<size_t>(index)].entry;
  auto inspect = host::InspectProcessor(*m_entry);
  // A negative mode means that the catalogue entry makes the dialog itself; otherwise the
  // processor makes it for that mode number.
  CDialog* dlg = p.mode < 0 ? (p.make ? p.make(m_panelHost.get()) : nullptr)
                            : inspect->CreateParametersDialog(m_panelHost.get(), p.mode);
  std::unique_ptr<CSProcParamsDialog> panel(dynamic_cast<CSProcParamsDialog*>(dlg));
  if (!panel) {
    // The cast gave null, so the smart pointer does not own the dialog and it must be deleted
    // here. Deleting null does nothing.
    delete dlg;
    error = ProcessorName() + ": the panel cannot be made";
    return false;
  }
  if (!panel->Create(m_panelHost.get())) {
    error = ProcessorName() + ": the panel cannot be made";
    return false;
  }
  const Document* d = Current();
  // A panel may be opened before any file; it then gets 44100 Hz stereo as its format.
  panel->SetFormat(PcmFormat(d ? d->rate : 44100, d ? d->channels : 2, 16));
  panel->Processing(Playing() ? 1 : 0);
  if (!panel->SetParameters(m_params.get())) {
    error = ProcessorName() + ": the panel refuses its record";
    return false;
  }
  m_panel = std::move(panel);
  DispatchPostedMessages();  // the panel's own notes from its set-up
  return true;
}

void StudioModel::ClosePanel() {
  if (!m_panel) return;
  m_panel->DestroyWindow();
  m_panel.reset();
}

void StudioModel::OnPanelChanged() {
  if (!m_panel || !m_params) return;
  // Begins from the current record, so fields that this panel does not write keep their values.
  std::unique_ptr<CSoundProcessorParams> next = m_params->Clone();
  // A field the panel cannot accept yet is shown red there; the record waits.
  if (!m_panel->GetParameters(next.get())) return;
  std::string error;
  if (!ApplyRecord(std::move(next), error)) Message(error);
}

void StudioModel::ProcessingTick() {
  if (m_panel) {
    m_panel->Processing(Playing() ? 1 : 0);
    if (m_processor) m_panel->OnProcessingTimer(m_processor);
  }
}

// Empty unless the equalizer is chosen, and also when its preset file cannot be read; that is not
// reported as an error.
std::vector<std::string> StudioModel::Presets() const {
  std::vector<std::string> names;
  if (!m_entry || std::string(m_entry->command) != "equalizer") return names;
  CEqualizerPresets presets;
  if (ReadEqualizerPresets(GetEqualizerPresetsPath(), presets, nullptr))
    for (const CString& n : presets.names) names.push_back(n.str());
  return names;
}

// The host's own "preset" option does the work on a clone of the record, so a name it refuses
// changes nothing. The sample rate is passed along with the job, with 44100 standing in when no
// file is open.
bool StudioModel::ApplyPreset(const std::string& name, std::string& error) {
  if (!m_entry || !m_entry->applyOption) {
    error = "this processor has no presets";
    return false;
  }
  const Document* d = Current();
  host::RenderJob job;
  job.entry = m_entry;
  job.params = m_params->Clone();
  job.inputHeader.sampleRate = d ? d->rate : 44100;
  if (!m_entry->applyOption(job, "preset", name, error)) {
    if (error.empty()) error = std::string(m_entry->command) + " has no presets";
    return false;
  }
  if (!host::ValidateRecord(*job.params, error)) return false;
  m_params = std::move(job.params);
  if (m_panel) m_panel->SetParameters(m_params.get());
  if (m_processor) {
    if (m_processor->CanChangeParameters(m_params.get())) {
      m_processor->ParametersChanged(m_params.get());
    } else {
      const std::int64_t at = PlayPosition();
      EndPreview();
      ++m_restarts;
      return StartPreviewAt(at, error);
    }
  }
  return true;
}

// The pointers refer to the options of the chosen catalogue entry, so they should be fetched again
// after another processor is chosen.
std::vector<const host::HostOption*> StudioModel::ChoiceOptions() const {
  std::vector<const host::HostOption*> out;
  if (!m_entry) return out;
  for (const host::HostOption& o : m_entry->options)
    if (!host::RecordChoices(o).empty()) out.push_back(&o);
  return out;
}

std::string StudioModel::Choice(const std::string& option) const {
  if (!m_entry || !m_params) return "";
  for (const host::HostOption& o : m_entry->options)
    if (option == o.name) return host::RecordChoice(*m_entry, *m_params, o);
  return "";
}

bool StudioModel::SetChoice(const std::string& option, const std::string& choice, std::string& error) {
  if (!m_entry || !m_params || !m_entry->applyOption) {
    error = "choose a processor first";
    return false;
  }
  // The option is applied by the same host function that ApplyPreset uses, on a clone, so a
  // refused choice leaves the record unchanged.
  host::RenderJob job;
  job.entry = m_entry;
  job.params = m_params->Clone();
  if (!m_entry->applyOption(job, option, choice, error)) return false;
  if (m_panel) m_panel->SetParameters(job.params.get());
  return ApplyRecord(std::move(job.params), error);
}

bool StudioModel::SaveSettings(const std::string& path, std::string& error) const {
  if (!m_params) {
    error = "choose a processor first";
    return false;
  }
  // Through a temporary file beside the old one, so a failed write keeps it.
  const std::string temp = path + ".part";
  if (!host::SaveRecordFile(*m_params, temp, error)) {
    std::remove(temp.c_str());
    error = path + ": " + error;
    return false;
  }
  // The temporary file lies in the same directory, so the rename stays within one file system and
  // replaces the old file in a single step.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    error = path + ": cannot be written";
    return false;
  }
  return true;
}

bool StudioModel::LoadSettings(const std::string& path, std::string& error) {
  if (!m_params) {
    error = "choose a processor first";
    return false;
  }
  // Each record knows its archive form: a size tag, or its own first fields.
  std::unique_ptr<CSoundProcessorParams> next = m_params->Clone();
  int exitCode = 0;
  // Reads into the clone, so a file that is damaged or belongs to another record leaves the
  // current settings in place.
  if (!host::LoadRecordFile(*next, path, exitCode, error, m_entry->command)) return false;
  m_params = std::move(next);
  if (m_processor && m_processor->CanChangeParameters(m_params.get()))
    m_processor->ParametersChanged(m_params.get());
  return true;
}

bool StudioModel::Play(std::string& error) {
  if (m_processor) return true;
  return StartPreviewAt(RangeStart(), error);
}

// Builds the preview in a fixed order: feed, processor, settings, then the sink, which opens the
// device. Everything is held in local variables until the device has opened, so a failure leaves
// no half-made preview in the members.
bool StudioModel::StartPreviewAt(std::int64_t from, std::string& error) {
  const Document* d = Current();
  if (!d) {
    error = "no file is open";
    return false;
  }
  if (!m_entry) ChooseProcessor("passthrough", error);
  const std::int64_t a = RangeStart(), b = RangeEnd();
  if (b <= a) {
    error = "nothing to play";
    return false;
  }
  // A start outside the range begins at its start. This happens when the selection was changed
  // between the end of the old preview and this one.
  if (from < a || from >= b) from = a;
  const size_t saidBefore = LibraryMessageCount();
  const WAVEHEADERSTRUCT header = d->Format();
  host::UseShortOutputBlocks(static_cast<tWAVEFORMATEX>(header));
  auto feed = std::make_unique<CWaveFileFeed>();
  try {
    feed->Open(d->path.c_str());
  } catch (const CException& e) {
    error = e.GetErrorMessage().str();
    return false;
  }
  feed->SetRange(static_cast<int>(from), static_cast<int>(b));
  host::RenderJob job;
  job.entry = m_entry;
  job.input = d->path;
  job.inputHeader = header;
  job.inputFrames = -1;  // a live stream: pitch plays what it makes, held to no length
  job.quiet = true;
  job.params = m_params->Clone();
  if (m_entry->prepare && !m_entry->prepare(job, error)) return false;
  // The processor's forker ("CAuto…") where the library has one, so that
  // changes it cannot take live do not stop the preview.
  const std::string forkerName = "CAuto" + std::string(m_entry->className + 1);
  CRuntimeClass* forker = CRuntimeClass::FromName(forkerName.c_str());
  CSoundProcessor* p =
      CSoundProcessor::BeginThread(forker ? forker : CRuntimeClass::FromName(m_entry->className));
  if (!p) {
    error = std::string("cannot start the ") + m_entry->command + " processor";
    return false;
  }
  m_previewForker = forker != nullptr;
  job.processor = p;
  p->ConnectFeed(feed.get());
  p->ParametersChanged(job.params.get());
  if (m_entry->configure) m_entry->configure(job);
  p->ByPass(m_bypass ? 1 : 0);
  auto sink = std::make_unique<CStudioPlaySink>();
  try {
    p->ConnectSink(sink.get());
  } catch (const CException& e) {
    // The processor holds plain pointers to the feed and the sink, so it must be gone before these
    // local objects are destroyed on return.
    p->KillProcessor(true);
    // The device said why; that is the message, said once.
    error = LibraryMessageCount() > saidBefore ? TakeLastLibraryMessage() : e.GetErrorMessage().str();
    if (error.empty()) error = "the sound card cannot be opened";
    return false;
  }
  m_processor = p;
  m_feed = std::move(feed);
  m_sink = std::move(sink);
  // Together with the sink's count of played frames this gives the position. The first pass may
  // begin inside the range, as after a restart; a new sink has played nothing yet.
  m_passStart = from;
  m_playedAtPass = 0;
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  return true;
}

// The order matters: processing is broken off and has to finish, then the device is closed, then
// the processor ends, and only then are the sink and the feed it points to freed. Without a
// preview this does nothing.
void StudioModel::EndPreview() {
  if (!m_processor) return;
  m_processor->BreakProcessing();
  while (!m_processor->m_bFinished) Sleep(1);
  m_sink->m_play.CloseWaveDevice();
  m_processor->KillProcessor(true);
  m_processor = nullptr;
  m_sink.reset();
  m_feed.reset();
}

void StudioModel::Stop() { EndPreview(); }

void StudioModel::SetBypass(bool on) {
  // Remembered here as well, so that a preview started later begins with the same setting.
  m_bypass = on;
  if (m_processor) m_processor->ByPass(on ? 1 : 0);
}

// Counts the frames played from the start of the first pass and folds them back into the range.
// For a range of 1000 to 5000 started at 3000, 2500 played frames give 5500, which is 500 past the
// end and so frame 1500.
std::int64_t StudioModel::PlayPosition() const {
  if (!m_processor) return RangeStart();
  const std::int64_t a = RangeStart(), b = RangeEnd();
  std::int64_t pos = m_passStart + (m_sink->m_play.GetPlayed() - m_playedAtPass);
  if (pos >= b && b > a) pos = a + (pos - b) % (b - a);
  return pos;
}

// Reads and clears the flag in one step, so full scale reached between two calls is reported once
// and not lost.
bool StudioModel::TakeClipped() { return m_sink && m_sink->m_clipped.exchange(false); }

bool StudioModel::SoundCardPresent() {
  // Determined at the first call and kept for the life of the program, so a sound card connected
  // later is not noticed.
  static const bool present = [] {
    if (CWaveOut::c_nDeviceID >= 0) return true;  // a chosen device (tests: the virtual one)
    return waveOutGetNumDevs() > 0;
  }();
  return present;
}

bool StudioModel::StartRender(const std::string& out, std::string& error) {
  const Document* d = Current();
  if (!d) {
    error = "no file is open";
    return false;
  }
  if (!m_entry) {
    error = "choose a processor first";
    return false;
  }
  // A render that has ended still counts as running until Poll has collected it; otherwise its
  // result and error would be overwritten unseen.
  if (m_renderState == RenderState::Running || !m_renderCollected) {
    error = "a render is still running";
    return false;
  }
  if (m_renderThread.joinable()) m_renderThread.join();
  auto target = std::make_shared<host::OutputTarget>();
  if (!target->Prepare(out, error)) return false;
  auto job = std::make_shared<host::RenderJob>();
  job->entry = m_entry;
  job->input = d->path;
  job->output = out;
  job->quiet = true;
  // A clone, so settings can be changed while the render runs without affecting it.
  job->params = m_params->Clone();
  // The file as it is now: the render reads it again from the start.
  if (host::ProbeInput(d->path, job->inputHeader, job->inputFrames, error) != kExitOk) return false;
  m_renderOut = out;
  m_renderError.clear();
  m_renderProgress = 0;
  m_cancelRender = false;
  m_renderState = RenderState::Running;
  m_renderCollected = false;
  // The thread shares ownership of the target and the job, which therefore outlive this function.
  // The document is not used on the thread, so it may be closed meanwhile.
  m_renderThread = std::thread([this, target, job] {
    tRenderModel = this;
    tRenderProgress = &m_renderProgress;
    tRenderCancel = &m_cancelRender;
    std::string error;
    RenderState state = RenderState::Failed;
    if (job->entry->prepare && !job->entry->prepare(*job, error)) {
      m_renderError = error;
      m_renderState = RenderState::Failed;
      return;
    }
    if (m_beforeRenderRun) m_beforeRenderRun();
    RunReport report;
    const int r = host::RunJob(*job, target->TempPath(), &RenderProgressCallback, report);
    if (r == RUN_COMPLETED) {
      // Only a complete run is moved to its final name, and a failure in that step makes the whole
      // render fail.
      state = target->CommitResult(error) == host::OutputTarget::Commit::Done ? RenderState::Done
                                                                              : RenderState::Failed;
    } else if (r == RUN_CANCELLED) {
      state = RenderState::Cancelled;
    } else {
      error = job->output + ": the render failed" + (report.reason.empty() ? "" : " (" + report.reason + ")");
    }
    // Error and progress are stored before the state, because Poll reads the error as soon as the
    // state is no longer Running.
    m_renderError = error;
    m_renderProgress = state == RenderState::Done ? 1.0 : m_renderProgress.load();
    m_renderState = state;  // the target's temporary file goes with the last reference
  });
  return true;
}

}  // namespace studio
