// A small LV2 host for the plugin tests: loads zarnsp.so from the built
// bundle with dlopen and offers what a desktop host offers (URID map, the
// worker, the block-size option, state). The worker's requests are run
// between two run() calls, on the test's thread, as a host's worker thread
// would between cycles.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Allocations.h"

namespace lv2test {

// Drives one plugin instance through LV2's C interface: a descriptor is found by URI in the
// bundle's shared object, instantiated with a list of features, and its ports are connected. The
// plugin's calls back into the host land in captureless lambdas that get the Plugin as their
// handle and fill its URID map or its request queue. Run() is a cycle followed by Work(), which
// empties that queue and hands the answers back, while Cycle() alone leaves requests waiting.
// Callers check Ok(), connect the audio ports to buffers of a whole block, and call Activate()
// before the first cycle.
inline const LV2_Descriptor* Descriptor(const std::string& uri) {
  // Opened on the first call and kept open, so descriptors and running code stay mapped until the
  // program ends. A failed open is kept as well: later calls return null without another try.
  static void* module = dlopen(ZARNSP_LV2_BUNDLE "/zarnsp.so", RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  auto fn = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(module, "lv2_descriptor"));
  for (uint32_t i = 0; fn && fn(i); ++i)
    if (uri == fn(i)->URI) return fn(i);
  return nullptr;
}

class Plugin {
 public:
  Plugin(const std::string& uri, int ports, double rate, int maxBlock, bool worker = true) : m_maxBlock(maxBlock) {
    m_d = Descriptor(uri);
    if (m_d == nullptr) return;
    m_map = {this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
               auto& ids = static_cast<Plugin*>(h)->m_ids;
               // emplace leaves a known URI's entry alone, so a URI keeps its number. A new one
               // gets the size plus one: the first 1, the second 2. LV2 reserves 0 for "no URID",
               // so it is not handed out.
               const auto it = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first;
               return it->second;
             }};
    m_schedule = {this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                    auto* p = static_cast<Plugin*>(h);
                    // The host's queue is not the plugin's allocation.
                    const bool counting = g_countAllocations.exchange(false);
                    p->m_requests.emplace_back(static_cast<const char*>(data), static_cast<const char*>(data) + size);
                    // The former state is put back, not simply true, since a request may also come
                    // while nothing is being counted.
                    g_countAllocations = counting;
                    return LV2_WORKER_SUCCESS;
                  }};
    // The option points at m_maxBlock, and the features at other members, so a Plugin must stay at
    // its address while the instance lives.
    m_options[0] = {LV2_OPTIONS_INSTANCE, 0, m_map.map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                    m_map.map(this, LV2_ATOM__Int), &m_maxBlock};
    m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    m_fMap = {LV2_URID__map, &m_map};
    m_fWork = {LV2_WORKER__schedule, &m_schedule};
    m_fOptions = {LV2_OPTIONS__options, m_options};
    m_features = {&m_fMap, &m_fOptions};
    if (worker) m_features.push_back(&m_fWork);
    m_features.push_back(nullptr);
    m_h = m_d->instantiate(m_d, rate, ZARNSP_LV2_BUNDLE "/", m_features.data());
    m_values.assign(ports, 0.0f);
    // Audio ports too start on a single float here; they need Connect() before a longer run.
    // m_values keeps its size from now on, so the addresses hold.
    for (int i = 0; i < ports; ++i) m_d->connect_port(m_h, i, &m_values[i]);
  }
  ~Plugin() {
    if (!m_h) return;
    m_d->deactivate(m_h);
    // Requests still queued are run while the instance they belong to exists; after cleanup the
    // handle is dead.
    Work();
    m_d->cleanup(m_h);
  }
  bool Ok() const { return m_h != nullptr; }
  float& Port(int i) { return m_values[i]; }
  void Connect(int port, float* data) { m_d->connect_port(m_h, port, data); }
  void Activate() { m_d->activate(m_h); }
  // One cycle of the audio thread.
  void Cycle(int frames) { m_d->run(m_h, frames); }
  // One cycle, then what the worker was asked for.
  void Run(int frames) {
    Cycle(frames);
    Work();
  }
  void Work() {
    auto* worker = static_cast<const LV2_Worker_Interface*>(m_d->extension_data(LV2_WORKER__interface));
    while (!m_requests.empty()) {
      const std::vector<char> r = m_requests.front();
      m_requests.pop_front();
      // Answers are gathered first and delivered once work() has returned, so work_response is not
      // entered from inside work(). A request queued during delivery is picked up by the outer
      // loop.
      std::vector<std::vector<char>> responses;
      worker->work(
          m_h,
          [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
            static_cast<std::vector<std::vector<char>>*>(h)->emplace_back(static_cast<const char*>(data),
                                                                          static_cast<const char*>(data) + size);
            return LV2_WORKER_SUCCESS;
          },
          &responses, static_cast<uint32_t>(r.size()), r.data());
      for (const auto& s : responses) worker->work_response(m_h, static_cast<uint32_t>(s.size()), s.data());
    }
  }

  // State as a host keeps it: key → (type, bytes).
  using State = std::map<uint32_t, std::pair<uint32_t, std::vector<char>>>;
  LV2_State_Status Save(State& state) {
    auto* s = static_cast<const LV2_State_Interface*>(m_d->extension_data(LV2_STATE__interface));
    return s->save(
        m_h,
        [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
          (*static_cast<State*>(h))[key] = {type, std::vector<char>(static_cast<const char*>(value),
                                                                    static_cast<const char*>(value) + size)};
          return LV2_STATE_SUCCESS;
        },
        &state, 0, nullptr);
  }
  // The callback hands out pointers into the map's own vectors, so the state must stay unchanged
  // during the call. An unknown key gives null, LV2's sign for no value.
  LV2_State_Status Restore(State& state) {
    auto* s = static_cast<const LV2_State_Interface*>(m_d->extension_data(LV2_STATE__interface));
    return s->restore(
        m_h,
        [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
          auto& st = *static_cast<State*>(h);
          const auto it = st.find(key);
          if (it == st.end()) return nullptr;
          *size = it->second.second.size();
          *type = it->second.first;
          *flags = LV2_STATE_IS_POD;
          return it->second.second.data();
        },
        &state, 0, nullptr);
  }
  uint32_t Urid(const char* uri) { return m_map.map(this, uri); }

 private:
  const LV2_Descriptor* m_d = nullptr;
  LV2_Handle m_h = nullptr;
  int32_t m_maxBlock;
  std::map<std::string, LV2_URID> m_ids;
  LV2_URID_Map m_map{};
  LV2_Worker_Schedule m_schedule{};
  LV2_Options_Option m_options[2]{};
  LV2_Feature m_fMap{}, m_fWork{}, m_fOptions{};
  std::vector<const LV2_Feature*> m_features;
  std::deque<std::vector<char>> m_requests;
  std::vector<float> m_values;
};

}  // namespace lv2test
