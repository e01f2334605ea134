// The mixer calls over a model of destinations, source lines and controls:
// virtual mixers registered by tests, and ALSA cards, whose simple-mixer
// elements become a playback destination (volumes) and a recording
// destination (capture volumes, and a selection of the capture switches).
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/VirtualAudio.h"

namespace audio {

namespace {

// Answers the mixer calls from an in-memory model of lines, controls and current values.
// BuildModel turns a VirtualMixer description into that model; for a sound card, BuildAlsaModel
// first writes such a description from the card's elements, then hooks control writes back to the
// card. A caller opens a device id, or names a registered mixer by id directly; Resolve finds the
// model, and the call looks up a line or control in it. One mutex guards the tables and the
// values. It is not recursive and Resolve takes it, so callers lock only after Resolve returns.
struct ControlModel {
  MIXERCONTROL info;
  int nChannels = 1;
  int nItems = 0;
  // One entry per channel and item. AddControls sizes it to nChannels × max(1, nItems), so there
  // is at least one entry and the ALSA writers can read v[0] unchecked.
  std::vector<DWORD> values;
  // ALSA: writes the values through to the card.
  std::function<void(const std::vector<DWORD>&)> apply;
};

// Controls are kept as indexes because MixerModel::controls grows, and may move in memory, while
// lines are still being added.
struct LineModel {
  MIXERLINE info;
  std::vector<size_t> controls;  // indexes into MixerModel::controls
};

// sources runs parallel to destinations: sources[d] holds the lines that feed destinations[d],
// possibly none. A control's position in controls fixes its id (position + 1), so entries must not
// be removed or reordered.
struct MixerModel {
  std::string name;
  std::vector<LineModel> destinations;
  std::vector<std::vector<LineModel>> sources;  // per destination
  std::vector<ControlModel> controls;
  bool bFailWrites = false;
  // Empty for virtual mixers. For a card, its deleter closes the handle when the last reference to
  // the model goes; the element pointers captured in apply are usable only until then.
  std::shared_ptr<void> keepAlive;  // the ALSA mixer handle
};

std::mutex g_mixerMutex;
// Allocated once and not destroyed, so the table stays usable while the program shuts down. Hold
// g_mixerMutex around any use.
std::vector<std::shared_ptr<MixerModel>>& Virtuals() {
  static auto* v = new std::vector<std::shared_ptr<MixerModel>>();
  return *v;
}
// Keyed by handle. Several handles can map to one model, since each opening of the same registered
// mixer adds an entry.
std::unordered_map<void*, std::shared_ptr<MixerModel>>& Open() {
  static auto* m = new std::unordered_map<void*, std::shared_ptr<MixerModel>>();
  return *m;
}

// snprintf cuts a name that is too long to n - 1 characters and still ends it with a zero.
void CopyName(char* dst, size_t n, const std::string& s) { std::snprintf(dst, n, "%s", s.c_str()); }

// Appends the controls to the mixer-wide list and records their positions in the line. Ids run
// across the whole mixer: with two controls already there, the next gets index 2 and id 3. Call it
// before copying the line into the model, because it fills in line.controls and cControls.
void AddControls(MixerModel& m, LineModel& line, const std::vector<VirtualMixerControl>& controls) {
  for (const VirtualMixerControl& c : controls) {
    ControlModel cm;
    cm.info.dwControlID = static_cast<DWORD>(m.controls.size() + 1);
    cm.info.dwControlType = c.dwControlType;
    cm.info.cMultipleItems = static_cast<DWORD>(c.nItems);
    cm.info.fdwControl = c.nItems > 0 ? MIXERCONTROL_CONTROLF_MULTIPLE : 0;
    CopyName(cm.info.szShortName, sizeof cm.info.szShortName, c.name);
    CopyName(cm.info.szName, sizeof cm.info.szName, c.name);
    cm.info.Bounds.lMinimum = c.lMinimum;
    cm.info.Bounds.lMaximum = c.lMaximum;
    cm.nChannels = std::max(1, c.nChannels);
    cm.nItems = c.nItems;
    cm.values = c.values;
    // Missing values become 0 and surplus ones are dropped. Two channels without items give 2
    // values; one channel with 3 items gives 3.
    cm.values.resize(static_cast<size_t>(cm.nChannels) * std::max(1, c.nItems), 0);
    line.controls.push_back(m.controls.size());
    m.controls.push_back(std::move(cm));
  }
  line.info.cControls = static_cast<DWORD>(line.controls.size());
}

LineModel MakeLine(const VirtualMixerLine& l, DWORD dest, DWORD src, bool isSource) {
  LineModel line;
  line.info.dwDestination = dest;
  line.info.dwSource = isSource ? src : 0;
  // A source's id has its number plus one in the upper 16 bits and its destination in the lower.
  // Source 0 of destination 1 is 0x10001; without the plus one it would equal the destination's
  // own id, 1.
  line.info.dwLineID = isSource ? ((src + 1) << 16 | dest) : dest;
  line.info.dwComponentType = l.dwComponentType;
  line.info.cChannels = static_cast<DWORD>(l.nChannels);
  line.info.cConnections = isSource ? 0 : static_cast<DWORD>(l.sources.size());
  CopyName(line.info.szShortName, sizeof line.info.szShortName, l.shortName);
  CopyName(line.info.szName, sizeof line.info.szName, l.name.empty() ? l.shortName : l.name);
  return line;
}

// Walks the description in a fixed order: a destination's own controls, then those of each of its
// sources, then the next destination. Control ids follow this order, and BuildAlsaModel relies on
// it when it attaches its writers.
std::shared_ptr<MixerModel> BuildModel(const VirtualMixer& v) {
  auto m = std::make_shared<MixerModel>();
  m->name = v.name;
  m->bFailWrites = v.bFailWrites;
  for (size_t d = 0; d < v.destinations.size(); ++d) {
    LineModel dl = MakeLine(v.destinations[d], static_cast<DWORD>(d), 0, false);
    AddControls(*m, dl, v.destinations[d].controls);
    m->destinations.push_back(dl);
    m->sources.emplace_back();
    for (size_t s = 0; s < v.destinations[d].sources.size(); ++s) {
      LineModel sl =
          MakeLine(v.destinations[d].sources[s], static_cast<DWORD>(d), static_cast<DWORD>(s), true);
      AddControls(*m, sl, v.destinations[d].sources[s].controls);
      m->sources.back().push_back(sl);
    }
  }
  return m;
}

// --- ALSA cards. ---
std::vector<int> AlsaCards() {
  std::vector<int> cards;
  // -1 asks snd_card_next for the first card, and it sets card back to -1 after the last. Card
  // numbers can have gaps, so a device id is a position in this list: cards 0 and 2 get ids 0 and
  // 1.
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) cards.push_back(card);
  return cards;
}

// Describes the card as a VirtualMixer so that BuildModel serves both kinds. Returns null, with
// the reason in detail, when an ALSA setup step fails. Levels and switches are read once here;
// later reads return the stored values.
std::shared_ptr<MixerModel> BuildAlsaModel(int card, std::string& detail) {
  snd_mixer_t* mixer = nullptr;
  const std::string hw = "hw:" + std::to_string(card);
  int e = snd_mixer_open(&mixer, 0);
  // Each step runs only if those before it worked, so e keeps the first error.
  if (e >= 0) e = snd_mixer_attach(mixer, hw.c_str());
  if (e >= 0) e = snd_mixer_selem_register(mixer, nullptr, nullptr);
  if (e >= 0) e = snd_mixer_load(mixer);
  if (e < 0) {
    detail = hw + ": " + snd_strerror(e);
    if (mixer) snd_mixer_close(mixer);
    return nullptr;
  }
  // From here on the handle closes by itself, even if building the model throws.
  std::shared_ptr<void> keep(mixer, [](void* p) { snd_mixer_close(static_cast<snd_mixer_t*>(p)); });
  VirtualMixer v;
  char* cardName = nullptr;
  v.name = snd_card_get_name(card, &cardName) == 0 && cardName ? cardName : hw;
  // ALSA allocates the name and leaves it to the caller to free; v.name holds its own copy by now.
  std::free(cardName);
  VirtualMixerLine play{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, "Playback", "Playback", 2, {}, {}};
  VirtualMixerLine rec{MIXERLINE_COMPONENTTYPE_DST_WAVEIN, "Capture", "Capture", 2, {}, {}};
  // recElems lists the capture elements in the order of rec.sources, with or without a switch, so
  // item i of the selection means source i. switchElems only decides whether there is a selection
  // at all.
  std::vector<snd_mixer_elem_t*> playElems, recElems, switchElems;
  for (snd_mixer_elem_t* el = snd_mixer_first_elem(mixer); el; el = snd_mixer_elem_next(el)) {
    if (!snd_mixer_selem_is_active(el)) continue;
    const std::string n = snd_mixer_selem_get_name(el);
    const bool synth = n.find("Synth") != std::string::npos || n.find("MIDI") != std::string::npos;
    // The first match wins and case matters: "Mic Boost" becomes a microphone, while "Master"
    // matches nothing and becomes a line.
    const DWORD type = synth                                ? MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER
                       : n.find("Mic") != std::string::npos ? MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE
                       : n.find("PCM") != std::string::npos ? MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT
                                                            : MIXERLINE_COMPONENTTYPE_SRC_LINE;
    long mn = 0, mx = 0;
    if (snd_mixer_selem_has_playback_volume(el)) {
      // The range stays the card's own and ends up in Bounds, so callers must scale to that and
      // not assume 0 to 65535.
      snd_mixer_selem_get_playback_volume_range(el, &mn, &mx);
      long val = 0;
      // The left channel's level stands for the whole element: the control has one channel, and a
      // write sets all channels alike.
      snd_mixer_selem_get_playback_volume(el, SND_MIXER_SCHN_FRONT_LEFT, &val);
      play.sources.push_back({type,
                              n,
                              n,
                              2,
                              {{MIXERCONTROL_CONTROLTYPE_VOLUME,
                                n,
                                static_cast<LONG>(mn),
                                static_cast<LONG>(mx),
                                1,
                                0,
                                {static_cast<DWORD>(val)},
                                0}},
                              {}});
      playElems.push_back(el);
    }
    // An element with both a playback and a capture side appears under both destinations.
    if (snd_mixer_selem_has_capture_volume(el) || snd_mixer_selem_has_capture_switch(el)) {
      VirtualMixerLine src{type, n, n, 2, {}, {}};
      if (snd_mixer_selem_has_capture_volume(el)) {
        snd_mixer_selem_get_capture_volume_range(el, &mn, &mx);
        long val = 0;
        snd_mixer_selem_get_capture_volume(el, SND_MIXER_SCHN_FRONT_LEFT, &val);
        src.controls.push_back({MIXERCONTROL_CONTROLTYPE_VOLUME,
                                n,
                                static_cast<LONG>(mn),
                                static_cast<LONG>(mx),
                                1,
                                0,
                                {static_cast<DWORD>(val)},
                                0});
      }
      rec.sources.push_back(src);
      recElems.push_back(el);
      if (snd_mixer_selem_has_capture_switch(el)) switchElems.push_back(el);
    }
  }
  // Without a switch there is nothing to select, so no selection control is made. The wiring below
  // tests the same condition to stay in step.
  if (!switchElems.empty()) {
    VirtualMixerControl sel{MIXERCONTROL_CONTROLTYPE_MIXER,
                            "Recording source",
                            0,
                            1,
                            1,
                            static_cast<int>(recElems.size()),
                            {},
                            0};
    // Elements that have only a capture volume still take a slot, starting at 0, to keep positions
    // equal to those in rec.sources.
    for (snd_mixer_elem_t* el : recElems) {
      int on = 0;
      if (snd_mixer_selem_has_capture_switch(el))
        snd_mixer_selem_get_capture_switch(el, SND_MIXER_SCHN_FRONT_LEFT, &on);
      sel.values.push_back(on ? 1 : 0);
    }
    rec.controls.push_back(sel);
  }
  v.destinations = {play, rec};
  auto m = BuildModel(v);
  m->keepAlive = keep;
  // Wire writes through to the elements, in the order the controls were made.
  size_t c = 0;
  // BuildModel numbered the playback volumes first, then the selection, then the capture volumes,
  // and this wiring must do the same. With two playback volumes and a selection, c is 0 and 1 for
  // the volumes, 2 for the selection and 3 for the first capture volume. A slip would send writes
  // to the wrong element.
  for (snd_mixer_elem_t* el : playElems)
    m->controls[c++].apply = [el](const std::vector<DWORD>& v) {
      snd_mixer_selem_set_playback_volume_all(el, static_cast<long>(v[0]));
    };
  if (!switchElems.empty())
    m->controls[c++].apply = [recElems](const std::vector<DWORD>& v) {
      // v holds the complete selection, so each switch is set on or off at every write; slots
      // without a switch are passed over.
      for (size_t i = 0; i < recElems.size() && i < v.size(); ++i)
        if (snd_mixer_selem_has_capture_switch(recElems[i]))
          snd_mixer_selem_set_capture_switch_all(recElems[i], v[i] ? 1 : 0);
    };
  for (snd_mixer_elem_t* el : recElems)
    if (snd_mixer_selem_has_capture_volume(el))
      m->controls[c++].apply = [el](const std::vector<DWORD>& v) {
        snd_mixer_selem_set_capture_volume_all(el, static_cast<long>(v[0]));
      };
  return m;
}

// The model a device id or handle names.
std::shared_ptr<MixerModel> Resolve(UINT_PTR obj, DWORD flags) {
  // The lock ends on return, but the returned reference keeps the model alive even if another
  // thread closes the handle meanwhile.
  std::lock_guard lk(g_mixerMutex);
  if (flags & MIXER_OBJECTF_HANDLE) {
    auto it = Open().find(reinterpret_cast<void*>(obj));
    return it == Open().end() ? nullptr : it->second;
  }
  const size_t nCards = AlsaCards().size();
  if (obj < nCards) return nullptr;  // an ALSA card must be opened to be read
  // Virtual mixers take the ids after the cards: with two cards, id 3 is Virtuals()[1].
  const size_t v = obj - nCards;
  return v < Virtuals().size() ? Virtuals()[v] : nullptr;
}

// Reverses the numbering of AddControls; id 0 and ids past the end give null. The result points
// into m.controls, so use it under the mutex.
ControlModel* FindControl(MixerModel& m, DWORD id) {
  return id >= 1 && id <= m.controls.size() ? &m.controls[id - 1] : nullptr;
}

// Size of the caller's buffer as its own fields describe it, with zero channels or items counted
// as one. For cbDetails 4, one channel and 3 items it is 12.
size_t DetailBytes(const MIXERCONTROLDETAILS& d) {
  return static_cast<size_t>(d.cbDetails) * std::max<DWORD>(1, d.cChannels) *
         std::max<DWORD>(1, d.cMultipleItems);
}

}  // namespace

}  // namespace audio

using namespace audio;

// Copies the description into a model, so later changes to the argument have no effect on the
// registered mixer.
UINT RegisterVirtualMixer(const VirtualMixer& mixer) {
  auto m = BuildModel(mixer);
  const size_t nCards = AlsaCards().size();
  std::lock_guard lk(g_mixerMutex);
  Virtuals().push_back(m);
  return static_cast<UINT>(nCards + Virtuals().size() - 1);
}

// Reads by device id without opening. Handles on a registered mixer share its model, so a test
// sees here what was written through any of them. A card's id or an unknown control id gives an
// empty vector.
std::vector<DWORD> VirtualMixerValues(UINT uMxId, DWORD id) {
  auto m = Resolve(uMxId, 0);
  if (!m) return {};
  std::lock_guard lk(g_mixerMutex);
  ControlModel* c = FindControl(*m, id);
  return c ? c->values : std::vector<DWORD>();
}

UINT mixerGetNumDevs() {
  std::lock_guard lk(g_mixerMutex);
  return static_cast<UINT>(AlsaCards().size() + Virtuals().size());
}

// A card gets a fresh model and ALSA handle at each opening, while openings of a registered mixer
// share one model and so see each other's writes.
MMRESULT mixerOpen(HMIXER* phmx, UINT uMxId, DWORD_PTR, DWORD_PTR, DWORD) {
  if (phmx == nullptr) return MMSYSERR_INVALPARAM;
  const std::vector<int> cards = AlsaCards();
  std::shared_ptr<MixerModel> m;
  if (uMxId < cards.size()) {
    std::string detail;
    m = BuildAlsaModel(cards[uMxId], detail);
    if (!m) {
      // Passes on the ALSA error text, which the return code alone cannot carry.
      SetMixerError(MMSYSERR_NODRIVER, detail);
      return MMSYSERR_NODRIVER;
    }
  } else {
    m = Resolve(uMxId, 0);
    if (!m) return MMSYSERR_BADDEVICEID;
  }
  // Each opening gets a handle of its own over the shared model.
  auto* handle = reinterpret_cast<HMIXER>(new char);
  std::lock_guard lk(g_mixerMutex);
  Open()[handle] = m;
  *phmx = handle;
  return MMSYSERR_NOERROR;
}

// Dropping the entry may release the last reference to a card's model and so close its ALSA
// handle. A handle not in the table is refused before the delete.
MMRESULT mixerClose(HMIXER hmx) {
  std::lock_guard lk(g_mixerMutex);
  auto it = Open().find(hmx);
  if (it == Open().end()) return MMSYSERR_INVALHANDLE;
  Open().erase(it);
  delete reinterpret_cast<char*>(hmx);
  return MMSYSERR_NOERROR;
}

// Takes a device id or a handle in one argument: a value above 0xFFFF that is no card id is looked
// up as a handle. For a card id, a model is built just for this answer and its ALSA handle closed
// again on return.
MMRESULT mixerGetDevCaps(UINT_PTR id, MIXERCAPS* caps, UINT cb) {
  if (caps == nullptr || cb < sizeof(MIXERCAPS)) return MMSYSERR_INVALPARAM;
  std::shared_ptr<MixerModel> m;
  const std::vector<int> cards = AlsaCards();
  std::string detail;
  if (id < cards.size())
    m = BuildAlsaModel(cards[id], detail);
  else
    m = Resolve(id, static_cast<DWORD>(id > 0xFFFF ? MIXER_OBJECTF_HANDLE : 0));
  if (!m) return MMSYSERR_BADDEVICEID;
  *caps = MIXERCAPS();
  CopyName(caps->szPname, sizeof caps->szPname, m->name);
  caps->cDestinations = static_cast<DWORD>(m->destinations.size());
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfo(UINT_PTR obj, MIXERLINE* line, DWORD flags) {
  if (line == nullptr || line->cbStruct < sizeof(MIXERLINE)) return MMSYSERR_INVALPARAM;
  auto m = Resolve(obj, flags);
  if (!m) return MMSYSERR_INVALHANDLE;
  std::lock_guard lk(g_mixerMutex);
  const LineModel* found = nullptr;
  // The low four bits choose the query; the object flag that Resolve tests shares the same word.
  switch (flags & 0xF) {
    case MIXER_GETLINEINFOF_DESTINATION:
      if (line->dwDestination < m->destinations.size()) found = &m->destinations[line->dwDestination];
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      // The destination must be checked first, because the second test uses it as an index.
      if (line->dwDestination < m->sources.size() && line->dwSource < m->sources[line->dwDestination].size())
        found = &m->sources[line->dwDestination][line->dwSource];
      break;
    case MIXER_GETLINEINFOF_LINEID:
    case MIXER_GETLINEINFOF_COMPONENTTYPE: {
      const bool byId = (flags & 0xF) == MIXER_GETLINEINFOF_LINEID;
      auto match = [&](const LineModel& l) {
        return byId ? l.info.dwLineID == line->dwLineID : l.info.dwComponentType == line->dwComponentType;
      };
      // The first match wins, destinations before sources. Several lines can share a component
      // type, and then only the first in build order is found.
      for (const LineModel& l : m->destinations)
        if (!found && match(l)) found = &l;
      for (const auto& srcs : m->sources)
        for (const LineModel& l : srcs)
          if (!found && match(l)) found = &l;
      break;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (!found) return MIXERR_INVALLINE;
  *line = found->info;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControls(UINT_PTR obj, MIXERLINECONTROLS* lc, DWORD flags) {
  if (lc == nullptr || lc->pamxctrl == nullptr || lc->cbmxctrl < sizeof(MIXERCONTROL))
    return MMSYSERR_INVALPARAM;
  auto m = Resolve(obj, flags);
  if (!m) return MMSYSERR_INVALHANDLE;
  std::lock_guard lk(g_mixerMutex);
  // Handled before the line lookup: control ids are unique across the mixer, so dwLineID is not
  // needed here.
  if ((flags & 0xF) == MIXER_GETLINECONTROLSF_ONEBYID) {
    ControlModel* c = FindControl(*m, lc->dwControlIDOrType);
    if (!c) return MIXERR_INVALCONTROL;
    *lc->pamxctrl = c->info;
    return MMSYSERR_NOERROR;
  }
  const LineModel* line = nullptr;
  for (const LineModel& l : m->destinations)
    if (l.info.dwLineID == lc->dwLineID) line = &l;
  for (const auto& srcs : m->sources)
    for (const LineModel& l : srcs)
      if (l.info.dwLineID == lc->dwLineID) line = &l;
  if (!line) return MIXERR_INVALLINE;
  if ((flags & 0xF) == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
    for (size_t i : line->controls)
      if (m->controls[i].info.dwControlType == lc->dwControlIDOrType) {
        *lc->pamxctrl = m->controls[i].info;
        return MMSYSERR_NOERROR;
      }
    return MIXERR_INVALCONTROL;
  }
  if ((flags & 0xF) != MIXER_GETLINECONTROLSF_ALL) return MMSYSERR_INVALFLAG;
  // The array must have room for all of the line's controls; otherwise nothing is copied.
  if (lc->cControls < line->controls.size()) return MMSYSERR_INVALPARAM;
  for (size_t k = 0; k < line->controls.size(); ++k) lc->pamxctrl[k] = m->controls[line->controls[k]].info;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetails(UINT_PTR obj, MIXERCONTROLDETAILS* d, DWORD flags) {
  if (d == nullptr || d->paDetails == nullptr || d->cbDetails == 0) return MMSYSERR_INVALPARAM;
  if ((flags & 0xF) != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_NOTSUPPORTED;
  auto m = Resolve(obj, flags);
  if (!m) return MMSYSERR_INVALHANDLE;
  std::lock_guard lk(g_mixerMutex);
  ControlModel* c = FindControl(*m, d->dwControlID);
  if (!c) return MIXERR_INVALCONTROL;
  const size_t want = DetailBytes(*d);
  const size_t have = c->values.size() * sizeof(DWORD);
  // paDetails must have room for want bytes. Clearing it first makes values the control lacks read
  // as 0: asking a one-channel volume for two DWORD channels gives its value and a 0.
  std::memset(d->paDetails, 0, want);
  std::memcpy(d->paDetails, c->values.data(), std::min(want, have));
  return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(UINT_PTR obj, MIXERCONTROLDETAILS* d, DWORD flags) {
  if (d == nullptr || d->paDetails == nullptr || d->cbDetails == 0) return MMSYSERR_INVALPARAM;
  auto m = Resolve(obj, flags);
  if (!m) return MMSYSERR_INVALHANDLE;
  std::lock_guard lk(g_mixerMutex);
  ControlModel* c = FindControl(*m, d->dwControlID);
  if (!c) return MIXERR_INVALCONTROL;
  // Refused before the copy, so the stored values stay as they were.
  if (m->bFailWrites) return MMSYSERR_ERROR;
  // The smaller size wins: surplus input is ignored, and values the caller does not cover keep
  // their old content.
  const size_t n = std::min(DetailBytes(*d), c->values.size() * sizeof(DWORD));
  std::memcpy(c->values.data(), d->paDetails, n);
  // Only controls of ALSA cards have a writer, and it gets the full set of values, not just the
  // changed part. It runs under the mutex, so card writes happen one at a time.
  if (c->apply) c->apply(c->values);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetErrorText(MMRESULT code, char* text, UINT cch) { return GetErrorText(code, text, cch); }
