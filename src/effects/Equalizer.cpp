/*
 * Shapes the spectrum by adding low-passed copies of the signal, each weighted by the step between
 * two neighbouring band gains. F_equalizer does so with causal filters; the zero-phase bank folds
 * the branches into one symmetric FIR and convolves by partitioned overlap-save. The engine turns
 * samples into floats, feeds one bank per channel and writes the clamped result back; the
 * processor owns the engine and hands it parameters. The banks refer to the response with its FFT
 * plans, so the order is Prepare, Init, blocks until the input ends, then flushing.
 */
#include "effects/Equalizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "base/Utilities.h"
#include "effects/CpuClones.h"
#include "platform/core/StringTable.h"
#include "platform/wavefile/WaveFile.h"

// Nominal upper edges of the bands in Hz. The top band has no edge, so there is one fewer than
// there are bands.
const float kEqualizerEdges[kEqualizerMaxFilters] = {31.5f,   63.0f,   125.0f,  250.0f, 500.0f,
                                                     1000.0f, 2000.0f, 4000.0f, 8000.0f};

// Up to each rate limit the scale cancels fs in GetEqualizerEdgeOmega, so the digital cutoffs stay
// those of the limit itself. The highest one is then about 1.48 rad in all three tiers (8000 Hz at
// 44100, 4000 Hz at 22050, 2000 Hz at 11025), well below π. Above 44100 the cutoffs stay put in Hz
// instead.
EqualizerLayout GetEqualizerLayout(float fs) {
  if (fs <= 11025.0f) return {8, 7, fs / 11025.0f};
  if (fs <= 22050.0f) return {9, 8, fs / 22050.0f};
  if (fs <= 44100.0f) return {10, 9, fs / 44100.0f};
  return {10, 9, 1.0f};
}

float GetEqualizerEdgeOmega(float fs, int j) {
  const float w = static_cast<float>(8.168140974234868 / fs);  // 2π × 1.3 / fs
  const float k = GetEqualizerLayout(fs).scale;
  return k * w * kEqualizerEdges[j];
}

// ---------------------------------------------------------------- literal bank

F_equalizer::F_equalizer(float fs, __mod_channel channel) : m_fSampleRate(fs) {
  const EqualizerLayout layout = GetEqualizerLayout(fs);
  for (int j = 0; j < layout.filters; ++j) {
    m_pFilters[j] = new (std::nothrow) F_lowpass_Butte(channel, 8, GetEqualizerEdgeOmega(fs, j));
    // A failed allocation leaves an empty bank with m_bValid at 0, which filtering checks. Nothing
    // is thrown.
    if (m_pFilters[j] == nullptr) {
      delete_all();
      return;
    }
  }
  // Has no cutoff of its own: filtering uses it just for multipling, the unfiltered path.
  m_pIterator = new (std::nothrow) F_lowpass_Butte(channel);
  if (m_pIterator == nullptr) {
    delete_all();
    return;
  }
  m_nFilters = layout.filters;
  m_bValid = 1;
}

F_equalizer::~F_equalizer() { delete_all(); }

// Nulls what it deletes, so the destructor may run it again after a constructor that gave up.
void F_equalizer::delete_all() {
  for (F_lowpass_Butte*& f : m_pFilters) {
    delete f;
    f = nullptr;
  }
  delete m_pIterator;
  m_pIterator = nullptr;
  m_nFilters = 0;
  m_bValid = 0;
}

void F_equalizer::InitEqualizer() {
  for (int j = 0; j < m_nFilters; ++j) m_pFilters[j]->InitFilter();
}

int F_equalizer::filtering(float* g, __mod_bit bits, void* in, long inOffset, long count, void* out,
                           float* acc, long accOffset, float masterGain) {
  if (!m_bValid) return 0;
  const int last = m_nFilters - 1;
  // The output is g[N]·x plus the sum of (g[j] − g[j+1])·LP_j(x). Below the lowest edge every
  // low-pass lets the signal through and the sum telescopes to g[0]; above the highest edge g[N]
  // alone remains.
  m_pIterator->multipling(g[m_nFilters], bits, in, inOffset, count, out, acc, accOffset);
  for (int j = 0; j < last; ++j)
    m_pFilters[j]->filtering(g[j] - g[j + 1], bits, in, inOffset, count, out, acc, accOffset, mod_add, 1.0f);
  // Kept out of the loop because the last branch carries mod_finish and the master gain, which
  // belong to the completed sum.
  m_pFilters[last]->filtering(g[last] - g[m_nFilters], bits, in, inOffset, count, out, acc, accOffset,
                              mod_finish, 1.0f / masterGain);
  return 0;
}

// ---------------------------------------------------------------- zero-phase bank

namespace {

// Frames until the slowest mode of a low-pass has decayed by 100 dB.
int DecayFrames(const F_lowpass_Butte& f) {
  const double r = f.GetSlowestPoleRadius();
  if (r <= 0.0) return 1;
  if (r >= 1.0) return 1 << 20;  // cannot happen for a cutoff in (0, π); bounded all the same
  // Smallest n with r^n ≤ 1e-5, which is −100 dB. For r = 0.99 that is 11.513 / 0.01005, rounded
  // up to 1146 frames.
  return static_cast<int>(std::ceil(std::log(1e-5) / std::log(r)));
}

// Runs v through one section in place, forward or backward, from rest.
void RunSection(const double b[3], const double a[2], std::vector<double>& v, bool backward) {
  double u1 = 0, u2 = 0, y1 = 0, y2 = 0;
  const long n = static_cast<long>(v.size());
  for (long k = 0; k < n; ++k) {
    // A reference into v, so the input must be saved in u1 before y overwrites it below.
    double& x = v[backward ? n - 1 - k : k];
    const double y = b[0] * x + b[1] * u1 + b[2] * u2 - a[0] * y1 - a[1] * y2;
    u2 = u1, u1 = x, y2 = y1, y1 = y;
    x = y;
  }
}

}  // namespace

// The branch with the lowest edge rings longest, so its decay bounds all the others. The negated
// test turns away NaN along with zero and negative rates.
int CZeroPhaseEqualizerBank::LookAheadFor(float fs) {
  if (!(fs > 0.0f)) return 0;
  return DecayFrames(F_lowpass_Butte(mod_mono, 8, GetEqualizerEdgeOmega(fs, 0)));
}

// Holds for each branch the autocorrelation of its low-pass impulse response. That is the impulse
// response of filtering forward and then backward: zero phase, with the magnitude squared. It is
// symmetric, so lags 0 to L are enough.
CEqualizerBranchTable::CEqualizerBranchTable(float fs) : m_fSampleRate(fs) {
  const EqualizerLayout layout = GetEqualizerLayout(fs);
  m_nFilters = layout.filters;
  m_nLookAhead = CZeroPhaseEqualizerBank::LookAheadFor(fs);
  const int L = m_nLookAhead;
  m_r.assign(static_cast<size_t>(L + 1) * m_nFilters, 0.0);
  std::vector<double> v;
  for (int j = 0; j < m_nFilters; ++j) {
    const F_lowpass_Butte lp(mod_mono, 8, GetEqualizerEdgeOmega(fs, j));
    // Lags up to L need the impulse response up to L plus the branch's own
    // decay: what lies beyond is below −100 dB twice over.
    v.assign(static_cast<size_t>(L) + DecayFrames(lp) + 1, 0.0);
    v[0] = 1.0;
    // Pass 0 turns the unit impulse into the impulse response; pass 1 runs the same sections from
    // the end back to the start, which cancels the phase.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < lp.GetSectionCount(); ++i) {
        double b[3], a[2];
        lp.GetSection(i, b, a);
        RunSection(b, a, v, pass == 1);
      }
    }
    // One row per lag, since SetGains adds up all branches of a lag at a time. With 9 filters, lag
    // 2 of branch 3 is at 2·9 + 3 = 21.
    for (int k = 0; k <= L; ++k) m_r[static_cast<size_t>(k) * m_nFilters + j] = v[k];
  }
}

// Shares one table among all users of a rate. The list holds weak references, so a table goes when
// its last user does, except the latest one, which `last` keeps for the next caller. The lock
// stays held during construction, so two threads cannot build the same table twice.
std::shared_ptr<const CEqualizerBranchTable> CEqualizerBranchTable::ForRate(float fs) {
  static std::mutex lock;
  static std::vector<std::weak_ptr<const CEqualizerBranchTable>> made;
  static std::shared_ptr<const CEqualizerBranchTable> last;
  std::lock_guard<std::mutex> hold(lock);
  for (const auto& w : made) {
    if (auto t = w.lock(); t && t->GetSampleRate() == fs) return last = t;
  }
  // Entries of tables that have gone are dropped just before a new one joins, which keeps the list
  // from growing with every rate ever used.
  std::erase_if(made, [](const auto& w) { return w.expired(); });
  auto t = std::make_shared<const CEqualizerBranchTable>(fs);
  made.push_back(t);
  return last = t;
}

CZeroPhaseEqualizerResponse::CZeroPhaseEqualizerResponse(float fs)
    : m_pTable(CEqualizerBranchTable::ForRate(fs)) {
  const int taps = 2 * GetLookAhead() + 1;
  // The FIR has L taps on each side of the centre; the count is rounded up to whole hops and
  // SetGains zeroes the rest of the last one.
  m_nPartitions = (taps + kHop - 1) / kHop;
  // Two strides per partition, because SetGains stores real and imaginary parts each twice over.
  m_spectra = MakeFftwFloats(static_cast<size_t>(m_nPartitions) * 2 * kStride);
  m_time = MakeFftwFloats(kSize);
  m_bins = MakeFftwFloats(kStride);
  if (!m_spectra || !m_time || !m_bins) throw std::bad_alloc();
  m_forward = FftwRealPlan::Forward(kSize, m_time.get(), m_bins.get());
  m_inverse = FftwRealPlan::Inverse(kSize, m_bins.get(), m_time.get());
  // A planning failure is thrown as bad_alloc too, so Prepare handles both with one catch.
  if (!m_forward || !m_inverse) throw std::bad_alloc();
  const float unity[kEqualizerMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Fills the partitions, so that a bank never multiplies by unset spectra.
  SetGains(unity, 1.0f);
}

void CZeroPhaseEqualizerResponse::Forward(float* in, float* spectrum) const {
  m_forward.Execute(in, spectrum);
}

void CZeroPhaseEqualizerResponse::Inverse(float* spectrum, float* out) const {
  m_inverse.Execute(spectrum, out);
}

// Builds the FIR for these gains and rewrites the partition spectra in place. It must therefore
// not run while a bank is in RunHop on the same response. g needs one value more than there are
// filters.
void CZeroPhaseEqualizerResponse::SetGains(const float* g, float masterGain) {
  const CEqualizerBranchTable& table = *m_pTable;
  const int nFilters = table.GetFilterCount();
  const int L = table.GetLookAhead();
  double w[kEqualizerMaxFilters];
  for (int j = 0; j < nFilters; ++j) {
    // Same weights as in F_equalizer: with gains 2, 1, 1, … the first branch gets 1 and the others
    // nearly nothing.
    float d = g[j] - g[j + 1];
    if (d == 0.0f) d = 1e-5f;  // as the summing form does, the branch keeps a tiny weight
    w[j] = d;
  }
  // The inverse transform is unnormalised: its 1/kSize goes into the taps.
  const double scale = static_cast<double>(masterGain) / kSize;
  const double top = g[nFilters];
  float* t = m_time.get();
  for (int p = 0; p < m_nPartitions; ++p) {
    for (int n = 0; n < kHop; ++n) {
      const int tap = p * kHop + n;  // tap `tap` acts on the frame `tap − L` frames ahead
      double c = 0.0;
      if (tap <= 2 * L) {
        const int lag = std::abs(tap - L);
        for (int j = 0; j < nFilters; ++j) c += w[j] * table.At(j, lag);
        // The top gain acts on the unfiltered signal, which in a symmetric FIR is a single tap at
        // the centre.
        if (lag == 0) c += top;
      }
      t[n] = static_cast<float>(c * scale);
    }
    // A hop of taps followed by zeros keeps the circular convolution free of wrap-around in the
    // second half of the window, the half that RunHop outputs.
    std::fill(t + kHop, t + kSize, 0.0f);
    Forward(t, m_bins.get());
    // Arranged for the product: (re, re) in the first half, (−im, im) in the second.
    float* a = m_spectra.get() + static_cast<size_t>(p) * 2 * kStride;
    float* b = a + kStride;
    const float* h = m_bins.get();
    for (int i = 0; i < 2 * kBins; i += 2) {
      // A bin of 3 + 4i is stored as (3, 3) here and (−4, 4) a stride further on.
      a[i] = a[i + 1] = h[i];
      b[i] = -h[i + 1];
      b[i + 1] = h[i + 1];
    }
  }
}

// Keeps a reference to the response, which must outlive the bank. Reset has to come before the
// first block; InitWithHeader calls it once the banks are made.
CZeroPhaseEqualizerBank::CZeroPhaseEqualizerBank(const CZeroPhaseEqualizerResponse& response)
    : m_response(response), m_nLookAhead(response.GetLookAhead()) {
  // Rounded up to whole hops and never less than one: the transform needs the previous hop even if
  // the look-ahead is shorter, and a look-ahead of one hop plus one frame takes two.
  m_nHistory = (std::max(m_nLookAhead, static_cast<int>(kHop)) + kHop - 1) / kHop * kHop;
  // History, the hop being filled, and kSlideHops hops of slack, so that the history is moved back
  // just once in kSlideHops hops.
  m_store = MakeFftwFloats(static_cast<size_t>(m_nHistory) + kHop + kSlideHops * kHop);
  m_window = MakeFftwFloats(CZeroPhaseEqualizerResponse::kSize);
  m_spectra = MakeFftwFloats(static_cast<size_t>(response.GetPartitionCount()) *
                             CZeroPhaseEqualizerResponse::kStride);
  m_sum = MakeFftwFloats(CZeroPhaseEqualizerResponse::kStride);
  if (!m_store || !m_window || !m_spectra || !m_sum) throw std::bad_alloc();
}

// Zero history and zero transforms go together: both stand for silence before the stream, so the
// first hops convolve with nothing left from an earlier run.
void CZeroPhaseEqualizerBank::Reset() {
  std::fill_n(m_store.get(), static_cast<size_t>(m_nHistory) + kHop + kSlideHops * kHop, 0.0f);
  m_nBase = 0;
  std::fill_n(m_spectra.get(),
              static_cast<size_t>(m_response.GetPartitionCount()) * CZeroPhaseEqualizerResponse::kStride,
              0.0f);
  m_nHopStart = 0;
  m_nHops = 0;
  m_nPending = 0;
  m_bFlushing = false;
  m_nEnd = 0;
}

namespace {

// sum (+)= x · h over n floats of interleaved complex bins, h arranged as
// Partition() gives it: with a = (re, re) and b = (−im, im) per bin, the
// product is x · a + swap(x) · b, which vectorises without shuffling h. Built
// for AVX2 too, taken where the processor has it.
ZARNSP_CPU_CLONES("avx2", "default")
void MultiplySpectra(bool add, int n, const float* __restrict x, const float* __restrict a,
                     const float* __restrict b, float* __restrict sum) {
  if (add) {
    for (int i = 0; i < n; i += 2) {
      // With x = 2 + i and h = 3 + 4i: 2·3 + 1·(−4) = 2 here and 1·3 + 2·4 = 11 below, the product
      // 2 + 11i.
      sum[i] += x[i] * a[i] + x[i + 1] * b[i];
      sum[i + 1] += x[i + 1] * a[i + 1] + x[i] * b[i + 1];
    }
  } else {
    for (int i = 0; i < n; i += 2) {
      sum[i] = x[i] * a[i] + x[i + 1] * b[i];
      sum[i + 1] = x[i + 1] * a[i + 1] + x[i] * b[i + 1];
    }
  }
}

}  // namespace

// Expects a full hop after the history. Writes at most kHop frames to out and returns how many;
// then the window moves on by a hop and is ready to be filled again.
int CZeroPhaseEqualizerBank::RunHop(float* out, bool bypass) {
  constexpr int kStride = CZeroPhaseEqualizerResponse::kStride;
  const int H = m_nHistory;
  const int K = m_response.GetPartitionCount();
  // Overlap-save: the transform of the last two hops joins the history of
  // transforms, which always keeps up, so leaving bypass is seamless.
  const int slot = static_cast<int>(m_nHops % K);
  float* input = Input();
  // Out of place, the real forward transform leaves its input as it was.
  m_response.Forward(input + H - kHop, m_spectra.get() + static_cast<size_t>(slot) * kStride);
  ++m_nHops;

  // Frames before the start of the stream are not output. The hop's result
  // is stream positions m_nHopStart − L … + kHop − 1.
  const int L = m_nLookAhead;
  // With a look-ahead of 2.5 hops the first two hops give nothing, the third skips half a hop and
  // gives the other half, and from then on each hop comes out whole.
  const int skip = static_cast<int>(std::clamp<long long>(L - m_nHopStart, 0, kHop));
  const int count = kHop - skip;
  if (bypass) {
    // Bypass takes the same L frames of delay as the filtered path, so switching does not shift
    // the signal in time. The read stays inside the history because H ≥ L.
    std::copy_n(input + H - L + skip, count, out);
  } else {
    float* sum = m_sum.get();
    // A piece of the sum at a time, every partition's product added to it
    // while it is in the first-level cache.
    constexpr int kPiece = 1024;
    constexpr int kFloats = 2 * CZeroPhaseEqualizerResponse::kBins;
    for (int at = 0; at < kFloats; at += kPiece) {
      const int n = std::min(kPiece, kFloats - at);
      for (int k = 0; k < K; ++k) {
        // Partition k needs the transform made k hops ago: with K = 5 and slot 1, k = 3 reads slot
        // (1 − 3 + 5) % 5 = 3.
        const float* x = m_spectra.get() + static_cast<size_t>((slot - k + K) % K) * kStride + at;
        const float* h = m_response.Partition(k) + at;
        // Partition 0 overwrites the sum and the later ones add to it, so the sum needs no
        // clearing.
        MultiplySpectra(k > 0, n, x, h, h + kStride, sum + at);
      }
    }
    m_response.Inverse(sum, m_window.get());
    // Only the second half of the window is a linear convolution; the first half holds
    // wrapped-round terms and is thrown away.
    std::copy_n(m_window.get() + kHop + skip, count, out);
  }

  m_nBase += kHop;
  if (m_nBase == kSlideHops * kHop) {
    // m_nBase has already moved on, so this copies the history of the next hop. memmove, since the
    // two ranges overlap when the history is longer than the slack.
    std::memmove(m_store.get(), m_store.get() + m_nBase, sizeof(float) * H);
    m_nBase = 0;
  }
  m_nHopStart += kHop;
  m_nPending = 0;
  return count;
}

int CZeroPhaseEqualizerBank::Process(const float* in, int n, float* out, bool bypass) {
  // At most one hop goes in per call, so at most one can fill up and out never gets more than kHop
  // frames.
  n = std::clamp(n, 0, static_cast<int>(kHop));
  const int H = m_nHistory;
  const int take = std::min(n, kHop - m_nPending);
  std::copy_n(in, take, Input() + H + m_nPending);
  m_nPending += take;
  int count = 0;
  if (m_nPending == kHop) {
    count = RunHop(out, bypass);
    // RunHop has moved the window, so the rest starts the next hop: if 100 frames were wanting and
    // 300 come, 100 complete the hop and 200 wait here. in is read after out is written, so the
    // two must not overlap.
    std::copy_n(in + take, n - take, Input() + H);
    m_nPending = n - take;
  }
  return count;
}

int CZeroPhaseEqualizerBank::Flush(float* out, bool bypass) {
  if (!m_bFlushing) {
    m_bFlushing = true;
    // Fixed once, before any padding is added, so that it counts the real frames of the stream.
    m_nEnd = m_nHopStart + m_nPending;
  }
  // The output trails the hop start by the look-ahead, so this is the number of frames already
  // given out.
  const long long emitted = std::max<long long>(0, m_nHopStart - m_nLookAhead);
  if (emitted >= m_nEnd) return 0;
  std::fill_n(Input() + m_nHistory + m_nPending, kHop - m_nPending, 0.0f);
  m_nPending = kHop;
  const int count = RunHop(out, bypass);
  // Cuts off what stems from the zero padding: with m_nEnd at 5000 and 4500 frames out, no more
  // than 500 are reported.
  return static_cast<int>(std::min<long long>(count, m_nEnd - emitted));
}

// ---------------------------------------------------------------- parameter record

int CEqualizerSoundProcessorParams::BandsInUse() const {
  // The stored count may lie outside the array, so loops over the bands go by this clamped one.
  return std::clamp<int>(m_nBandCount, 0, kEqualizerMaxBands);
}

CEqualizerSoundProcessorParams& CEqualizerSoundProcessorParams::operator=(
    const CEqualizerSoundProcessorParams& o) {
  if (this == &o) return *this;
  m_nBandCount = o.m_nBandCount;
  // Bands beyond the source's count keep the values they had here.
  std::copy_n(o.m_nBandValues, o.BandsInUse(), m_nBandValues);
  m_nLinearPhase = o.m_nLinearPhase;
  m_nMasterGain = o.m_nMasterGain;
  m_bHalvedPerPass = o.m_bHalvedPerPass;
  return *this;
}

CSoundProcessorParams& CEqualizerSoundProcessorParams::operator=(const CSoundProcessorParams& other) {
  return *this = RecordCast<CEqualizerSoundProcessorParams>(other);
}

bool CEqualizerSoundProcessorParams::operator==(const CSoundProcessorParams& other) const {
  const auto& o = RecordCast<CEqualizerSoundProcessorParams>(other);
  if (m_nBandCount != o.m_nBandCount || m_nLinearPhase != o.m_nLinearPhase ||
      m_nMasterGain != o.m_nMasterGain)
    return false;
  // The counts are equal by now, so one range fits both. m_bHalvedPerPass takes no part in the
  // comparison, nor is it serialized.
  return std::equal(m_nBandValues, m_nBandValues + BandsInUse(), o.m_nBandValues);
}

void CEqualizerSoundProcessorParams::ApplyLinearPhase() {
  // Halving the whole-dB values would lose the half of every odd one.
  if (GetLinearPhase()) m_bHalvedPerPass = true;
}

void CEqualizerSoundProcessorParams::SerializeIn(CArchive& ar) {
  if (!BeginSerializeIn(ar)) return;
  std::int32_t count = 0;
  ar >> count;
  std::int16_t values[kEqualizerMaxBands];
  // Starts from the present values, so bands that the archive does not hold stay as they are.
  std::copy_n(m_nBandValues, kEqualizerMaxBands, values);
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t v = 0;
    ar >> v;
    // Surplus values are read and dropped, since the two fields after them would otherwise be read
    // from the wrong place: of 12 values the last two are skipped. A negative count reads none.
    if (i < kEqualizerMaxBands) values[i] = static_cast<std::int16_t>(v);
  }
  std::int32_t linear = 0, master = 0;
  ar >> linear >> master;
  // Assign only once the whole record has been read: an archive that ends
  // early leaves the record as it was.
  m_nBandCount = static_cast<std::int16_t>(std::clamp<std::int32_t>(count, 0, kEqualizerMaxBands));
  std::copy_n(values, kEqualizerMaxBands, m_nBandValues);
  m_nLinearPhase = static_cast<std::int16_t>(linear);
  m_nMasterGain = static_cast<std::int16_t>(master);
}

void CEqualizerSoundProcessorParams::SerializeOut(CArchive& ar) const {
  BeginSerializeOut(ar);
  const int n = BandsInUse();
  // Writes the clamped count, so that it agrees with the number of values that follow. The order
  // of fields must match SerializeIn.
  ar << static_cast<std::int32_t>(n);
  for (int i = 0; i < n; ++i) ar << static_cast<std::int32_t>(m_nBandValues[i]);
  ar << static_cast<std::int32_t>(m_nLinearPhase) << static_cast<std::int32_t>(m_nMasterGain);
}

namespace {

std::int16_t ToDb(double v) {
  // Rounds halves away from zero, so 2.5 becomes 3, and clamps before narrowing so that a huge
  // value cannot change sign.
  return static_cast<std::int16_t>(std::clamp<long>(std::lround(v), -32768, 32767));
}

ParamDescriptor BandDescriptor(int i) {
  static const char* const names[] = {"band1", "band2", "band3", "band4", "band5",
                                      "band6", "band7", "band8", "band9", "band10"};
  static const char* const labels[] = {"31.5 Hz", "63 Hz", "125 Hz", "250 Hz", "500 Hz",
                                       "1 kHz",   "2 kHz", "4 kHz",  "8 kHz",  "16 kHz"};
  static const char* const meanings[] = {
      "gain of the band around 31.5 Hz, positive boosts",
      "gain of the band around 63 Hz, positive boosts",
      "gain of the band around 125 Hz, positive boosts",
      "gain of the band around 250 Hz, positive boosts",
      "gain of the band around 500 Hz, positive boosts",
      "gain of the band around 1 kHz, positive boosts",
      "gain of the band around 2 kHz, positive boosts",
      "gain of the band around 4 kHz, positive boosts",
      "gain of the band around 8 kHz (ignored at 11.025 kHz and below), positive boosts",
      "gain of the band around 16 kHz (ignored at 22.05 kHz and below), positive boosts"};
  static const char* const fields[] = {"m_nBandValues[0] (negated)", "m_nBandValues[1] (negated)",
                                       "m_nBandValues[2] (negated)", "m_nBandValues[3] (negated)",
                                       "m_nBandValues[4] (negated)", "m_nBandValues[5] (negated)",
                                       "m_nBandValues[6] (negated)", "m_nBandValues[7] (negated)",
                                       "m_nBandValues[8] (negated)", "m_nBandValues[9] (negated)"};
  // The record stores cuts as positive numbers, so both accessors flip the sign: a boost of 6 dB
  // is kept as −6. The lambdas hold i by value and outlive this call.
  return ParamDescriptor{
      names[i],
      labels[i],
      "dB",
      ParamType::Integer,
      0.0,
      -15.0,
      15.0,
      meanings[i],
      fields[i],
      [i](const CSoundProcessorParams& p) {
        return -static_cast<double>(RecordCast<CEqualizerSoundProcessorParams>(p).m_nBandValues[i]);
      },
      [i](CSoundProcessorParams& p, double v) {
        RecordCast<CEqualizerSoundProcessorParams>(p).m_nBandValues[i] = ToDb(-v);
      }};
}

}  // namespace

ParamTable CEqualizerSoundProcessorParams::GetParamTable() const {
  static const std::array<ParamDescriptor, 12> table = [] {
    std::array<ParamDescriptor, 12> t{};
    for (int i = 0; i < kEqualizerMaxBands; ++i) t[i] = BandDescriptor(i);
    // The entries after the bands have fixed places 10 and 11; changing kEqualizerMaxBands means
    // moving them and resizing the table.
    t[10] = ParamDescriptor{
        "master",
        "Master gain",
        "dB",
        ParamType::Integer,
        0.0,
        -15.0,
        15.0,
        "overall gain applied after the bands",
        "m_nMasterGain",
        [](const CSoundProcessorParams& p) {
          return static_cast<double>(RecordCast<CEqualizerSoundProcessorParams>(p).m_nMasterGain);
        },
        [](CSoundProcessorParams& p, double v) {
          RecordCast<CEqualizerSoundProcessorParams>(p).m_nMasterGain = ToDb(v);
        }};
    t[11] = ParamDescriptor{"linear-phase",
                            "Linear phase",
                            "",
                            ParamType::Boolean,
                            0.0,
                            0.0,
                            1.0,
                            "render twice, the second time backwards, at half the gains each time",
                            "m_nLinearPhase",
                            [](const CSoundProcessorParams& p) {
                              return RecordCast<CEqualizerSoundProcessorParams>(p).m_nLinearPhase ? 1.0 : 0.0;
                            },
                            [](CSoundProcessorParams& p, double v) {
                              RecordCast<CEqualizerSoundProcessorParams>(p).m_nLinearPhase = v != 0.0 ? 1 : 0;
                            }};
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------- engine

CEqualizerEngine::~CEqualizerEngine() { Free(); }

float CEqualizerEngine::GetMasterGainFactor() const {
  // With linear phase each of the two passes takes half the dB, as the band
  // gains do.
  const double db = m_bLinearPhase ? 0.5 * m_nMasterGain : m_nMasterGain;
  // 6 dB gives 10^0.3 ≈ 1.995. When halved it gives 10^0.15 ≈ 1.413, and two passes multiply back
  // to 1.995.
  return static_cast<float>(std::pow(10.0, db * 0.05));
}

void CEqualizerEngine::ComputeGains() {
  std::fill(std::begin(m_fBandGains), std::end(m_fBandGains), 1.0f);
  const int n = m_Params.BandsInUse();
  for (int i = 0; i < n; ++i) {
    const int v = m_Params.m_nBandValues[i];
    float g = 1.0f;
    // One factor of 10^(1/20) per dB; for a given sign just one of the two loops runs. A stored −6
    // gives about 1.995, a stored 6 about 0.501.
    for (int k = 0; k < -v; ++k) g = static_cast<float>(g * 1.122018454470339);
    for (int k = 0; k < v; ++k) g = static_cast<float>(g * 0.891250938);
    // The square root halves the dB, so that two passes multiply to the full gain.
    if (m_bLinearPhase) g = std::sqrt(g);
    m_fBandGains[i] = g;
  }
}

void CEqualizerEngine::UpdateParameters(const CEqualizerSoundProcessorParams& params) {
  m_Params = params;
  // On a processor's buffers the two passes of linear phase are the
  // renderer's, which marks the record (ApplyLinearPhase); a live stream
  // makes one pass, already of zero phase, with the whole gains.
  m_bLinearPhase = UseBuffer() ? m_Params.m_bHalvedPerPass : (m_Params.m_nLinearPhase != 0);
  m_nMasterGain = m_Params.m_nMasterGain;
  // m_bLinearPhase and m_nMasterGain must be set by now, since this call and GetMasterGainFactor
  // read them.
  ComputeGains();
  // Without a response the gains wait in m_fBandGains until Prepare applies them.
  if (m_pResponse) m_pResponse->SetGains(m_fBandGains, GetMasterGainFactor());
}

// Makes the response for a rate, or keeps the present one when the rate is unchanged, which saves
// planning again. Returns 0 and leaves no response for a rate that is not positive or when memory
// or planning fails.
int CEqualizerEngine::Prepare(float fs) {
  if (m_pResponse && m_pResponse->GetSampleRate() == fs) return 1;
  m_banks.clear();  // they refer to the response
  // The banks are gone, so ProcessBlock and FlushBlock must refuse work until the next Init.
  m_bInitialised = false;
  m_pResponse.reset();
  if (!(fs > 0.0f)) return 0;
  try {
    m_pResponse = std::make_unique<CZeroPhaseEqualizerResponse>(fs);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The new response starts out with unity gains.
  m_pResponse->SetGains(m_fBandGains, GetMasterGainFactor());
  return 1;
}

int CEqualizerEngine::Init(const CEqualizerSoundProcessorParams& params) {
  if (UseFile()) {
    // The engine handles 8-bit samples itself.
    if (m_pInputFile) m_pInputFile->SetConvert8(0);
    if (m_pOutputFile) m_pOutputFile->SetConvert8(0);
  }
  WAVEHEADERSTRUCT hdr;
  GetInHeader(&hdr);
  return InitWithHeader(hdr, params);
}

int CEqualizerEngine::InitWithHeader(const WAVEHEADERSTRUCT& hdr,
                                     const CEqualizerSoundProcessorParams& params) {
  Free();
  m_bStop = 0;
  UpdateParameters(params);
  m_hdrIn = hdr;
  const float fs = static_cast<float>(m_hdrIn.sampleRate);
  m_nBytesPerSample = m_hdrIn.bitsPerSample == 8 ? 1 : 2;
  m_b16Bit = m_nBytesPerSample == 2;
  m_nChannels = m_hdrIn.channels == 2 ? 2 : 1;
  m_nFirstChannel = m_nChannels == 2 ? mod_left : mod_mono;
  const bool formatOk = fs > 0.0f && (m_hdrIn.channels == 1 || m_hdrIn.channels == 2) &&
                        (m_hdrIn.bitsPerSample == 8 || m_hdrIn.bitsPerSample == 16);
  // Plans are made when the format is set; a processor's engine has been
  // prepared then, and must not plan here under the processing lock.
  const bool prepared =
      formatOk && (UseFile() ? Prepare(fs) != 0 : m_pResponse && m_pResponse->GetSampleRate() == fs);
  try {
    // Thrown so that a bad format or a missing response takes the same way out as lack of memory:
    // free, report, return 0.
    if (!prepared) throw std::bad_alloc();  // no bank can be built for it
    m_pResponse->SetGains(m_fBandGains, GetMasterGainFactor());
    const size_t bytes = static_cast<size_t>(m_nChannels) * m_nBytesPerSample * kBlock;
    m_inBlock.assign(bytes, 0);
    m_outBlock.assign(bytes, 0);
    // Each channel has two blocks in a row: its input floats at 2c·kBlock and its output at (2c +
    // 1)·kBlock.
    m_acc.assign(static_cast<size_t>(m_nChannels) * 2 * kBlock, 0.0f);
    for (int c = 0; c < m_nChannels; ++c)
      m_banks.push_back(std::make_unique<CZeroPhaseEqualizerBank>(*m_pResponse));
  } catch (const std::bad_alloc&) {
    Free();
    ShowMessageBox(IDS_HOST_OUT_OF_MEMORY, -1);
    return 0;
  }
  for (auto& bank : m_banks) bank->Reset();
  m_bInitialised = true;
  return 1;
}

// Leaves m_pResponse alone: its plans serve the next run, and on a processor's buffers
// InitWithHeader would not make new ones.
void CEqualizerEngine::Free() {
  m_banks.clear();
  m_inBlock = {};
  m_outBlock = {};
  m_acc = {};
  m_bInitialised = false;
}

namespace {

// Adds offset, clamps to [lo, hi] (the sample range), rounds toward zero and
// interleaves the channels; returns whether a sample lies at either end of
// the range. The values being clamped, that is whether their minimum or
// maximum does. The clamp is written as minps/maxps work and the pointers do
// not alias, so the loop vectorises.
template <typename Sample, int kChannels>
bool Interleave(const float* __restrict left, const float* __restrict right, int frames, float offset,
                float lo, float hi, Sample* __restrict dst) {
  auto convert = [=](float x) {
    // The offset goes in before the cut to an integer, so 8-bit values round on the unsigned
    // scale: −0.5 becomes 127.5 and then 127, whereas in 16 bits −0.5 becomes 0.
    x += offset;
    x = x < lo ? lo : x;
    x = x > hi ? hi : x;
    return static_cast<int>(x);
  };
  const int first = static_cast<int>(lo), last = static_cast<int>(hi);
  // Starting at the opposite ends makes the first sample set both.
  int low = last, high = first;
  for (int i = 0; i < frames; ++i) {
    const int v = convert(left[i]);
    low = std::min(low, v);
    high = std::max(high, v);
    dst[i * kChannels] = static_cast<Sample>(v);
    if constexpr (kChannels == 2) {
      const int w = convert(right[i]);
      low = std::min(low, w);
      high = std::max(high, w);
      dst[i * kChannels + 1] = static_cast<Sample>(w);
    }
  }
  return frames > 0 && (low == first || high == last);
}

}  // namespace

int CEqualizerEngine::Emit(int frames, void* out) {
  const float* left = m_acc.data() + kBlock;
  // In mono the second pointer is not read; it merely has to be valid.
  const float* right = m_nChannels == 2 ? left + 2 * kBlock : left;
  // A sample at either end of the range counts as clipped, as the file
  // check does; it is noted here rather than by a second pass over the block.
  bool atEdge;
  if (m_b16Bit) {
    auto* dst = static_cast<std::int16_t*>(out);
    atEdge = m_nChannels == 2
                 ? Interleave<std::int16_t, 2>(left, right, frames, 0.0f, -32768.0f, 32767.0f, dst)
                 : Interleave<std::int16_t, 1>(left, right, frames, 0.0f, -32768.0f, 32767.0f, dst);
  } else {
    auto* dst = static_cast<std::uint8_t*>(out);
    atEdge = m_nChannels == 2 ? Interleave<std::uint8_t, 2>(left, right, frames, 128.0f, 0.0f, 255.0f, dst)
                              : Interleave<std::uint8_t, 1>(left, right, frames, 128.0f, 0.0f, 255.0f, dst);
  }
  // In bypass a full-scale sample comes from the input itself, so it does not count as clipping.
  if (atEdge && !m_bByPass) m_bClipDetected = 1;
  return frames;
}

// Frames out need not equal frames in: the return value is 0 while the look-ahead fills, and later
// whatever the hop that was completed gives.
int CEqualizerEngine::ProcessBlock(const void* in, int frames, void* out) {
  if (!m_bInitialised) return 0;
  frames = std::clamp(frames, 0, static_cast<int>(kBlock));
  const int channels = m_nChannels;
  // Read once, so that both channels of a block take the same path even if ByPass changes the flag
  // meanwhile.
  const bool bypass = m_bByPass;
  int emitted = 0;
  for (int c = 0; c < channels; ++c) {
    float* x = &m_acc[2 * c * static_cast<size_t>(kBlock)];
    if (m_b16Bit) {
      const auto* src = static_cast<const std::int16_t*>(in);
      for (int i = 0; i < frames; ++i) x[i] = src[i * channels + c];
    } else {
      const auto* src = static_cast<const std::uint8_t*>(in);
      for (int i = 0; i < frames; ++i) x[i] = static_cast<float>(src[i * channels + c]) - 128.0f;
    }
    // The banks have had equal frame counts since Reset, so each returns the same number and the
    // last one serves for all.
    emitted = m_banks[c]->Process(x, frames, x + kBlock, bypass);
  }
  return Emit(emitted, out);
}

int CEqualizerEngine::FlushBlock(void* out) {
  if (!m_bInitialised) return 0;
  const bool bypass = m_bByPass;
  int emitted = 0;
  for (int c = 0; c < m_nChannels; ++c) {
    float* y = &m_acc[(2 * c + 1) * static_cast<size_t>(kBlock)];
    emitted = m_banks[c]->Flush(y, bypass);
  }
  return Emit(emitted, out);
}

// Takes the lock afresh for each block, which lets parameter changes in between blocks. A short
// read means the end of the input: the tail is then flushed under the same lock and the loop ends.
int CEqualizerEngine::Run() {
  if (!m_bInitialised) return 0;
  while (!m_bStop) {
    if (m_pLock) m_pLock->Lock();
    try {
      const int n = ReadInFile(m_inBlock.data(), kBlock);
      int m = ProcessBlock(m_inBlock.data(), n, m_outBlock.data());
      // Nothing comes out while the look-ahead fills; that is not a failed write.
      if (m > 0 && WriteOutFile(m_outBlock.data(), m) < m) m_bStop = 1;
      if (n < kBlock) {
        while (!m_bStop && (m = FlushBlock(m_outBlock.data())) > 0)
          if (WriteOutFile(m_outBlock.data(), m) < m) m_bStop = 1;
        m_bStop = 1;
      }
    } catch (...) {
      // The lock is taken by hand, so it must be released here before the exception goes on.
      if (m_pLock) m_pLock->Unlock();
      throw;
    }
    if (m_pLock) m_pLock->Unlock();
  }
  return 1;
}

// ---------------------------------------------------------------- processor

IMPLEMENT_DYNCREATE(CEqualizerSoundProcessor, CSoundProcessor)

CEqualizerSoundProcessor::~CEqualizerSoundProcessor() = default;

int CEqualizerSoundProcessor::SetInputFormat(const tWAVEFORMATEX& fmt, bool bShowMessages) {
  const int result = CSoundProcessor::SetInputFormat(fmt, bShowMessages);
  if (result) {
    m_pEngine = std::make_unique<CEqualizerEngine>();
    // Must come before Prepare and Init, which depend on the engine being connected: UseFile and
    // UseBuffer decide how it sets itself up.
    ConnectExternalFile(m_pEngine.get());
    // A failure shows when the run starts (message 20001).
    m_pEngine->Prepare(static_cast<float>(GetInputFormat().nSamplesPerSec));
    // A new engine replaces the old one with each format, so the bypass state has to be carried
    // over.
    m_pEngine->m_bByPass = static_cast<BOOL>(m_bByPass);
  }
  return result;
}

int CEqualizerSoundProcessor::StartProcessing() {
  if (!m_pEngine) return 0;
  int ok = 0;
  {
    // Held for Init alone, so that m_Params cannot change while the engine copies them; Run does
    // its own locking.
    CLockLevel lock(m_lockProcess);
    ok = m_pEngine->Init(m_Params);
  }
  try {
    if (ok) m_pEngine->Run();
  } catch (...) {
    // Banks and buffers are released on this path as well as after a normal run.
    m_pEngine->Free();
    throw;
  }
  m_pEngine->Free();
  return 0;
}

int CEqualizerSoundProcessor::ParametersChanged(void* pParams) {
  CLockLevel lock(m_lockProcess);
  CSoundProcessor::ParametersChanged(pParams);
  if (pParams == nullptr) return 1;
  // pParams is cast without a check, so it must point to an equalizer record. A null pointer has
  // gone no further than the base class.
  m_Params = *static_cast<const CEqualizerSoundProcessorParams*>(pParams);
  if (m_pEngine) m_pEngine->UpdateParameters(m_Params);
  return 1;
}

void CEqualizerSoundProcessor::GetParameters(void* pParams) {
  if (pParams) *static_cast<CEqualizerSoundProcessorParams*>(pParams) = m_Params;
}

void CEqualizerSoundProcessor::ByPass(int bOn) {
  CSoundProcessor::ByPass(bOn);
  if (m_pEngine) m_pEngine->m_bByPass = bOn;
}

void CEqualizerSoundProcessor::BreakProcessing() {
  CSoundProcessor::BreakProcessing();
  // Run looks at this flag between blocks, so the block in progress is still finished.
  if (m_pEngine) m_pEngine->m_bStop = 1;
}

CDialog* CEqualizerSoundProcessor::CreateParametersDialog(CWnd* pParent, int nMode) {
  // Mode 0 the equalizer's slider panel, 1 the fade panel, 2 the normalize
  // panel; the panels layer registers them.
  return CSoundProcessor::CreateParametersDialog(pParent, nMode);
}

int CEqualizerSoundProcessor::GetTailZeros() {
  // The last real frames come out only after L more have gone in, and a block on top fills up the
  // hop that the bank waits for.
  return CZeroPhaseEqualizerBank::LookAheadFor(static_cast<float>(GetInputFormat().nSamplesPerSec)) +
         CEqualizerEngine::kBlock;
}
