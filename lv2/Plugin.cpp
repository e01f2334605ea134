// zarnsp.lv2: one LV2 plugin per processor and channel layout (PluginTable),
// each a CBlockProcessor running the library's processor in the host's
// audio thread.
//
// Control changes: run() notices a port whose value changed and has the
// record rebuilt as `zarnsp render` builds it (the host's parsing and
// checks) on the host's worker thread; the record then reaches the
// processor between two blocks. A change the running processor cannot take
// (the dehiss frame size, the declick band split, a host option outside the
// record) starts a new run on the worker thread, which replaces the old one
// with a fade. Without the worker extension (lv2apply, ffmpeg) the same
// work is done inside run(). State: the record in its archive form, as
// `--save-params` writes it.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "block/BlockProcessor.h"
#include "lv2/PluginTable.h"
#include "platform/core/Archive.h"
#include "platform/core/File.h"

namespace zlv2 {

namespace {

constexpr const char* kRecordKey = "urn:zarnsp:record";
constexpr int kMaxControls = 32;

// A run of the processor with the job its record came from (the job keeps
// what the host's hooks handed the processor).
struct Engine {
  std::unique_ptr<host::RenderJob> job;
  CBlockProcessor bp;
  explicit Engine(const PluginInfo& info) : bp(CRuntimeClass::FromName(info.entry->className)) {}
};

// What passes through the worker: requests by value, results by pointer.
struct Message {
  enum Kind { Build, Start, Free, Built, Started, Refused } kind;
  float values[kMaxControls];
  host::RenderJob* job;
  Engine* engine;
};

struct Instance {
  const PluginInfo* info = nullptr;
  unsigned rate = 44100;
  int maxBlock = 4096;
  std::vector<float*> ports;
  std::vector<float> applied;  // the values the current record was built from
  std::unique_ptr<CSoundProcessorParams> base;  // a restored record the ports adjust
  std::unique_ptr<Engine> engine, fading;
  int sinceSwap = 0, fadeFrames = 441;
  bool busy = false;  // a request is with the worker
  std::vector<float> scratch[2];
  LV2_URID_Map* map = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  LV2_URID recordKey = 0, chunkType = 0;

  float Value(int i) const {
    const float* p = ports[info->Control(i)];
    return p ? *p : static_cast<float>(info->controls[i].defaultValue);
  }
};

// ---------------------------------------------------------------- work

std::unique_ptr<Engine> startEngine(const Instance& self, std::unique_ptr<host::RenderJob> job) {
  auto engine = std::make_unique<Engine>(*self.info);
  host::RenderJob* j = job.get();
  std::string error;
  if (!engine->bp.Activate(self.rate, self.info->channels, self.maxBlock, *j->params, error,
                           [j](CSoundProcessor& p) { ConfigureProcessor(*j, p); })) {
    fprintf(stderr, "zarnsp.lv2: %s: %s\n", self.info->uri.c_str(), error.c_str());
    return nullptr;
  }
  engine->job = std::move(job);
  return engine;
}

// The worker's side: builds records and runs, frees what run() let go.
Message doWork(const Instance& self, const Message& m) {
  Message r{};
  switch (m.kind) {
    case Message::Build: {
      std::string error;
      auto job = BuildJob(*self.info, m.values, self.base.get(), self.rate, error);
      if (!job) fprintf(stderr, "zarnsp.lv2: %s: %s\n", self.info->uri.c_str(), error.c_str());
      r.kind = job ? Message::Built : Message::Refused;
      r.job = job.release();
      break;
    }
    case Message::Start:
      r.kind = Message::Started;
      r.engine = startEngine(self, std::unique_ptr<host::RenderJob>(m.job)).release();
      break;
    default:
      delete m.engine;
      delete m.job;
      r.kind = Message::Free;
      break;
  }
  std::memcpy(r.values, m.values, sizeof r.values);
  return r;
}

void handle(Instance& self, const Message& m);

// To the worker, or done at once without one.
void post(Instance& self, const Message& m) {
  if (self.schedule != nullptr &&
      self.schedule->schedule_work(self.schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS)
    return;
  const Message r = doWork(self, m);
  if (r.kind != Message::Free) handle(self, r);
}

void release(Instance& self, Engine* engine, host::RenderJob* job) {
  if (engine == nullptr && job == nullptr) return;
  Message m{};
  m.kind = Message::Free;
  m.engine = engine;
  m.job = job;
  post(self, m);
}

// run()'s side of a result.
void handle(Instance& self, const Message& m) {
  switch (m.kind) {
    case Message::Built: {
      std::unique_ptr<host::RenderJob> job(m.job);
      // Taken live unless the record is unchanged (the change is a host
      // option the record does not hold) or the run refuses it.
      Engine* e = self.engine.get();
      const bool live = e != nullptr && !(*job->params == *e->job->params) && e->bp.SetParameters(*job->params);
      std::copy(m.values, m.values + self.info->controls.size(), self.applied.begin());
      if (live) {
        std::swap(job, e->job);
        release(self, nullptr, job.release());
        self.busy = false;
      } else {
        Message start{};
        start.kind = Message::Start;
        start.job = job.release();
        post(self, start);
      }
      break;
    }
    case Message::Started:
      self.busy = false;
      if (m.engine == nullptr) break;
      if (self.fading) release(self, self.fading.release(), nullptr);
      self.fading = std::move(self.engine);
      self.engine.reset(m.engine);
      self.sinceSwap = 0;
      break;
    case Message::Refused:
      std::copy(m.values, m.values + self.info->controls.size(), self.applied.begin());
      self.busy = false;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- LV2

LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char*, const LV2_Feature* const* features) {
  const PluginInfo* info = FindPlugin(d->URI);
  if (info == nullptr || info->controls.size() > kMaxControls) return nullptr;
  auto self = std::make_unique<Instance>();
  self->info = info;
  self->rate = static_cast<unsigned>(rate + 0.5);
  self->fadeFrames = std::max(1, static_cast<int>(self->rate / 100));
  self->ports.assign(info->PortCount(), nullptr);
  self->applied.assign(info->controls.size(), 0.0f);
  const LV2_Options_Option* options = nullptr;
  for (int i = 0; features && features[i]; ++i) {
    if (!std::strcmp(features[i]->URI, LV2_URID__map)) self->map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_WORKER__schedule))
      self->schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_OPTIONS__options))
      options = static_cast<const LV2_Options_Option*>(features[i]->data);
  }
  if (self->map) {
    self->recordKey = self->map->map(self->map->handle, kRecordKey);
    self->chunkType = self->map->map(self->map->handle, LV2_ATOM__Chunk);
    const LV2_URID maxBlock = self->map->map(self->map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID intType = self->map->map(self->map->handle, LV2_ATOM__Int);
    for (const LV2_Options_Option* o = options; o && o->key; ++o)
      if (o->key == maxBlock && o->type == intType && o->size == sizeof(int32_t))
        self->maxBlock = std::clamp(*static_cast<const int32_t*>(o->value), 1, 16384);
  }
  for (auto& s : self->scratch) s.assign(self->maxBlock, 0.0f);
  return self.release();
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
  auto& self = *static_cast<Instance*>(h);
  if (port < self.ports.size()) self.ports[port] = static_cast<float*>(data);
}

// A new run with the ports' values; the old one goes at once (not real-time).
void restartNow(Instance& self) {
  std::vector<float> values(self.info->controls.size());
  for (size_t i = 0; i < values.size(); ++i) values[i] = self.Value(static_cast<int>(i));
  std::string error;
  auto job = BuildJob(*self.info, values.data(), self.base.get(), self.rate, error);
  if (!job) fprintf(stderr, "zarnsp.lv2: %s: %s\n", self.info->uri.c_str(), error.c_str());
  self.fading.reset();
  self.engine = job ? startEngine(self, std::move(job)) : nullptr;
  self.applied = values;
  self.sinceSwap = self.fadeFrames;  // nothing to fade in from
}

void activate(LV2_Handle h) { restartNow(*static_cast<Instance*>(h)); }

void deactivate(LV2_Handle h) {
  auto& self = *static_cast<Instance*>(h);
  self.engine.reset();
  self.fading.reset();
}

void cleanup(LV2_Handle h) { delete static_cast<Instance*>(h); }

void run(LV2_Handle h, uint32_t nFrames) {
  auto& self = *static_cast<Instance*>(h);
  const PluginInfo& info = *self.info;
  const int ch = info.channels;
  if (!self.busy && self.engine) {
    Message m{};
    m.kind = Message::Build;
    bool changed = false;
    for (size_t i = 0; i < info.controls.size(); ++i) {
      m.values[i] = self.Value(static_cast<int>(i));
      changed |= m.values[i] != self.applied[i];
    }
    if (changed) {
      self.busy = true;
      post(self, m);
    }
  }
  const float* in[2] = {self.ports[info.AudioIn(0)], self.ports[info.AudioIn(ch - 1)]};
  const float* side[2] = {info.side ? self.ports[info.SideIn(0)] : nullptr,
                          info.side ? self.ports[info.SideIn(ch - 1)] : nullptr};
  float* out[2] = {self.ports[info.AudioOut(0)], self.ports[info.AudioOut(ch - 1)]};
  const float* enabled = self.ports[info.Enabled()];
  if (float* latency = self.ports[info.Latency()])
    *latency = self.engine ? static_cast<float>(self.engine->bp.GetLatency()) : 0.0f;
  for (int c = 0; c < ch; ++c)
    if (!in[c] || !out[c]) return;
  if (!self.engine) {
    for (int c = 0; c < ch; ++c)
      if (out[c] != in[c]) std::memcpy(out[c], in[c], nFrames * sizeof(float));
    return;
  }
  const bool on = enabled == nullptr || *enabled >= 0.5f;
  self.engine->bp.SetBypass(!on);
  for (uint32_t done = 0; done < nFrames;) {
    const int n = static_cast<int>(std::min<uint32_t>(nFrames - done, self.maxBlock));
    const float* pin[2] = {in[0] + done, in[1] + done};
    const float* pside[2] = {side[0] ? side[0] + done : nullptr, side[1] ? side[1] + done : nullptr};
    float* pout[2] = {out[0] + done, out[1] + done};
    const bool hasSide = info.side && side[0] && side[ch - 1];
    if (!self.fading) {
      self.engine->bp.Process(pin, pout, n, hasSide ? pside : nullptr);
    } else {
      // After a restart: the old run fades out while the new one fills its
      // latency, then the new one fades in.
      // The old run writes to scratch first, so in-place buffers keep the input.
      float* pold[2] = {self.scratch[0].data(), self.scratch[1].data()};
      self.fading->bp.Process(pin, pold, n, hasSide ? pside : nullptr);
      self.engine->bp.Process(pin, pout, n, hasSide ? pside : nullptr);
      const int latency = self.engine->bp.GetLatency();
      for (int i = 0; i < n; ++i, ++self.sinceSwap) {
        const float gOld = std::max(0.0f, 1.0f - static_cast<float>(self.sinceSwap) / self.fadeFrames);
        const float gNew = std::clamp(static_cast<float>(self.sinceSwap - latency) / self.fadeFrames, 0.0f, 1.0f);
        for (int c = 0; c < ch; ++c) pout[c][i] = gNew * pout[c][i] + gOld * pold[c][i];
      }
      if (self.sinceSwap >= latency + self.fadeFrames) release(self, self.fading.release(), nullptr);
    }
    done += static_cast<uint32_t>(n);
  }
}

// ---------------------------------------------------------------- worker

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle_,
                       uint32_t size, const void* data) {
  const auto& self = *static_cast<Instance*>(h);
  if (size != sizeof(Message)) return LV2_WORKER_ERR_UNKNOWN;
  Message m;
  std::memcpy(&m, data, sizeof m);
  const Message r = doWork(self, m);
  if (r.kind != Message::Free) respond(handle_, sizeof r, &r);
  return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* data) {
  if (size != sizeof(Message)) return LV2_WORKER_ERR_UNKNOWN;
  Message m;
  std::memcpy(&m, data, sizeof m);
  handle(*static_cast<Instance*>(h), m);
  return LV2_WORKER_SUCCESS;
}

// ---------------------------------------------------------------- state

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle_, uint32_t,
                      const LV2_Feature* const*) {
  auto& self = *static_cast<Instance*>(h);
  if (!self.map) return LV2_STATE_ERR_NO_FEATURE;
  std::unique_ptr<CSoundProcessorParams> record;
  if (self.engine) {
    record = self.engine->job->params->Clone();
  } else {
    std::vector<float> values(self.info->controls.size());
    for (size_t i = 0; i < values.size(); ++i) values[i] = self.Value(static_cast<int>(i));
    std::string error;
    auto job = BuildJob(*self.info, values.data(), self.base.get(), self.rate, error);
    if (!job) return LV2_STATE_ERR_UNKNOWN;
    record = std::move(job->params);
  }
  std::vector<std::uint8_t> bytes;
  try {
    CMemFile file(&bytes);
    CArchive ar(&file, CArchive::store);
    record->SerializeOut(ar);
    ar.Close();
  } catch (const CException&) {
    return LV2_STATE_ERR_UNKNOWN;
  }
  return store(handle_, self.recordKey, bytes.data(), bytes.size(), self.chunkType,
               LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle_, uint32_t,
                         const LV2_Feature* const*) {
  auto& self = *static_cast<Instance*>(h);
  if (!self.map) return LV2_STATE_ERR_NO_FEATURE;
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* data = retrieve(handle_, self.recordKey, &size, &type, &flags);
  if (data == nullptr) return LV2_STATE_SUCCESS;  // nothing stored: the ports say it all
  if (type != self.chunkType) return LV2_STATE_ERR_BAD_TYPE;
  auto record = host::NewRecordOf(*self.info->entry);
  std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  std::string error;
  try {
    if (!record->IsOwnArchiveForm(bytes.data(), static_cast<int>(bytes.size()))) return LV2_STATE_ERR_BAD_TYPE;
    CMemFile file(&bytes);
    CArchive ar(&file, CArchive::load);
    record->Serialize(ar);
  } catch (const CException&) {
    return LV2_STATE_ERR_BAD_TYPE;
  }
  if (!host::ValidateRecord(*record, error)) return LV2_STATE_ERR_BAD_TYPE;
  self.base = std::move(record);
  // The restored record with the ports' values applied to it, in a new run.
  if (self.engine) restartNow(self);
  return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
  static const LV2_State_Interface state = {save, restore};
  static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
  if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
  if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
  return nullptr;
}

}  // namespace

}  // namespace zlv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  static const std::vector<LV2_Descriptor> descriptors = [] {
    std::vector<LV2_Descriptor> d;
    for (const zlv2::PluginInfo& p : zlv2::Plugins())
      d.push_back({p.uri.c_str(), zlv2::instantiate, zlv2::connectPort, zlv2::activate, zlv2::run,
                   zlv2::deactivate, zlv2::cleanup, zlv2::extensionData});
    return d;
  }();
  return index < descriptors.size() ? &descriptors[index] : nullptr;
}
