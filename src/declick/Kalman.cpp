#include "declick/Kalman.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/Utilities.h"
#include "declick/DeClick.h"
#include "effects/LowPassExFilter.h"
#include "platform/wavefile/WaveFile.h"

namespace {
constexpr size_t kInRing = 65536;
constexpr size_t kInMask = kInRing - 1;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

tWAVEFORMATEX layerFormat(int channels, int rate) {
  return PcmFormat(static_cast<unsigned>(rate), channels, 16);
}
}  // namespace

// ---------------------------------------------------------------------------
// Band layer

short* CKalmanBandLayer::Fifo::Append(size_t n) {
  if (tail + n > data.size()) {
    if (head > 0) {
      std::memmove(data.data(), data.data() + head, (tail - head) * sizeof(short));
      tail -= head;
      head = 0;
    }
    if (tail + n > data.size()) data.resize(std::max(data.size() * 2, tail + n));
  }
  short* out = data.data() + tail;
  tail += n;
  return out;
}

CKalmanBandLayer::CKalmanBandLayer() = default;

CKalmanBandLayer::~CKalmanBandLayer() = default;

std::array<CKalmanBandLayer::Fifo*, 9> CKalmanBandLayer::Fifos() {
  return {&m_wb1, &m_wb3, &m_wb4, &m_wb5, &m_wb6, &m_wb7, &m_wb8, &m_wb9, &m_wb10};
}

void CKalmanBandLayer::Reset(int channels) {
  m_nChannels = channels;
  for (Fifo* f : Fifos()) f->Clear();
  m_bFirstIn = m_bFirstOut = true;
  m_inFilter.reset();
  m_outFilter.reset();
  m_nInFed = m_nOutFed = 0;
  m_pendingCutoffs.clear();
}

void CKalmanBandLayer::AddBuffers(Fifo& a, Fifo& b, bool subtract, Fifo& c, Fifo* d, int channels) {
  const size_t n =
      std::min(a.Size(), b.Size()) / static_cast<size_t>(channels) * static_cast<size_t>(channels);
  if (n == 0) return;
  const short* pa = a.Front();
  const short* pb = b.Front();
  short* pc = c.Append(n);
  // Sums of two 16-bit values are exact in int (and were in the float this
  // once went through); the loops saturate and vectorise.
  if (subtract) {
    for (size_t i = 0; i < n; ++i) pc[i] = static_cast<short>(std::clamp(pa[i] - pb[i], -32768, 32767));
  } else {
    for (size_t i = 0; i < n; ++i) pc[i] = static_cast<short>(std::clamp(pa[i] + pb[i], -32768, 32767));
  }
  if (d) std::memcpy(d->Append(n), pc, n * sizeof(short));
  a.Drop(n);
  b.Drop(n);
}

void CKalmanBandLayer::FeedInput(const short* raw, int frames, bool last, int sampleRate, float cutoff) {
  const int ch = m_nChannels;
  if (!m_inFilter) {
    // The FIFOs get their room with the filters, as the run starts: a layer
    // that never splits (split off, or a stereo pair's second channel, which
    // borrows the first one's) allocates nothing.
    for (Fifo* f : Fifos())
      if (f->data.size() < kFifoRoom) f->data.resize(kFifoRoom);
    m_inFilter = std::make_unique<CLowPassExFilterStereo>(layerFormat(ch, sampleRate));
    m_inFilter->SetFreq(cutoff);
    m_fInCutoff = cutoff;
    m_bFirstIn = true;
    // The output filter too, with the same cutoff, so that it exists whenever
    // the input filter does: both are made here, as the run starts, not
    // inside a block of the run.
    m_outFilter = std::make_unique<CLowPassExFilterStereo>(m_inFilter->m_format);
    m_outFilter->SetFreq(cutoff);
    m_bFirstOut = true;
  } else if (cutoff != m_fInCutoff) {
    // The new taps apply from the next whole chunk the filter convolves; the
    // output filter switches at the same frame.
    const int chunk = m_inFilter->m_left.m_nChunk;
    m_pendingCutoffs.emplace_back(m_nInFed / chunk * chunk, cutoff);
    m_inFilter->SetFreq(cutoff);
    m_fInCutoff = cutoff;
  }
  if (frames > 0)
    std::memcpy(m_wb1.Append(static_cast<size_t>(frames) * ch), raw, sizeof(short) * frames * ch);
  const size_t room = static_cast<size_t>(CLowPassExFilter::GetMinOutBufferSize(frames)) * ch;
  if (m_temp1.size() < room) m_temp1.resize(room);
  const int got = m_inFilter->ProcessBuffer(raw, frames, m_temp1.data(), nullptr, m_bFirstIn, last);
  m_nInFed += frames;
  if (got > 0) {
    m_bFirstIn = false;
    const size_t ns = static_cast<size_t>(got) * ch;
    std::memcpy(m_wb4.Append(ns), m_temp1.data(), ns * sizeof(short));
    std::memcpy(m_wb3.Append(ns), m_temp1.data(), ns * sizeof(short));
  }
}

void CKalmanBandLayer::FeedOutput(const short* declicked, int frames, bool final) {
  const int ch = m_nChannels;
  if (frames > 0)
    std::memcpy(m_wb6.Append(static_cast<size_t>(frames) * ch), declicked, sizeof(short) * frames * ch);
  AddBuffers(m_wb1, m_wb3, true, m_wb5, &m_wb9, ch);
  AddBuffers(m_wb5, m_wb6, false, m_wb7, nullptr, ch);
  if (m_wb7.Size() == 0 && !final) return;
  const int total = static_cast<int>(m_wb7.Size() / ch);
  const short* in = m_wb7.Front();
  int done = 0;
  auto feed = [&](int count, bool last) {
    const size_t room = static_cast<size_t>(CLowPassExFilter::GetMinOutBufferSize(count)) * ch;
    if (m_temp7.size() < room) m_temp7.resize(room);
    const int got = m_outFilter->ProcessBuffer(in + static_cast<size_t>(done) * ch, count, m_temp7.data(),
                                               nullptr, m_bFirstOut, last);
    m_nOutFed += count;
    done += count;
    if (got > 0) {
      m_bFirstOut = false;
      const size_t ns = static_cast<size_t>(got) * ch;
      std::memcpy(m_wb8.Append(ns), m_temp7.data(), ns * sizeof(short));
    }
  };
  while (!m_pendingCutoffs.empty() && m_pendingCutoffs.front().first < m_nOutFed + (total - done)) {
    const int upto = static_cast<int>(std::max<std::int64_t>(0, m_pendingCutoffs.front().first - m_nOutFed));
    if (upto > 0) feed(upto, false);
    m_outFilter->SetFreq(m_pendingCutoffs.front().second);
    m_pendingCutoffs.erase(m_pendingCutoffs.begin());
  }
  feed(total - done, final);
  m_wb7.Drop(static_cast<size_t>(total) * ch);
  AddBuffers(m_wb8, m_wb9, false, m_wb10, nullptr, ch);
}

// ---------------------------------------------------------------------------
// Kalman: construction, memory, settings

Kalman::Kalman(CWnd* parent) : m_pParent(parent) {
  InitConstants();
  m_band = std::make_shared<CKalmanBandLayer>();
}

Kalman::~Kalman() = default;

void Kalman::InitConstants() {}

int Kalman::AllocateMemory() {
  try {
    m_store.assign(4 * kCapacity + 2 * kCapacity * kCapacity + 2 * kCapacity + 2 * 2048 + kRing, 0.0f);
    float* q = m_store.data();
    s = q, q += kCapacity;
    sm = q, q += kCapacity;
    kg = q, q += kCapacity;
    smSnap = q, q += kCapacity;
    P = q, q += kCapacity * kCapacity;
    PSnap = q, q += kCapacity * kCapacity;
    scr1 = q, q += kCapacity;
    scr2 = q, q += kCapacity;
    L = q, q += 2048;
    M = q, q += 2048;
    O = q;
    m_raw.assign(2048 + kRing, 0);
    F.assign(kRing, 0);
    m_S1.assign(1024, 0);
    m_S2.assign(2048, 0);
    m_hist.assign(kCapacity, 0);
    m_inRing.assign(kInRing, 0);
    m_marksRing.assign(kInRing, 0);
    m_histObs.assign(kHistMask + 1, 0.0f);
    m_histRes.assign(kHistMask + 1, 0.0f);
    m_histTheta.assign(4 * (kHistMask + 1), 0.0f);
    m_histDc.assign(kHistMask + 1, 0.0f);
    m_histSpeech.assign(kHistMask + 1, 0);
    m_nBlocks = m_nFirstBlock = 0;
    m_nHoldEnd = -1;
    m_marksIn.assign(2048, 0);
    m_readBuf.assign(kChunk, 0);
    m_events[0].clear();
    m_events[1].clear();
    m_events[0].reserve(512);
    m_events[1].reserve(512);
    m_lagCount.assign(kMaxLag + 1, 0);
    m_lagStored.assign(kMaxLag + 1, 0);
    m_lagTimes.assign(static_cast<size_t>(kMaxLag - kMinLag + 1) * 100, 0);
    m_lagList.clear();
    m_lagList.reserve(kMaxLag + 1);
    if (!m_outChunk) {
      m_outChunk = std::make_shared<std::vector<short>>(kChunk, 0);
      m_secondChunk = std::make_shared<std::vector<short>>(kChunk, 0);
      m_marksChunk = std::make_shared<std::vector<unsigned char>>(kChunk, 0);
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }
  // The chunks keep their size for the object's life (a stereo pair's for
  // the run): the per-sample stores go through plain pointers.
  m_pOutData = m_outChunk->data();
  m_pSecondData = m_secondChunk->data();
  m_pMarksData = m_marksChunk->data();
  m_nChunkFrames = m_marksChunk->size();
  return 0;
}

void Kalman::FreeMemory() {
  std::vector<float>().swap(m_store);
  s = sm = kg = smSnap = P = PSnap = scr1 = scr2 = L = M = O = nullptr;
  std::vector<short>().swap(m_inRing);
}

void Kalman::SetProgressFunction(int (*fn)(double)) {
  m_pfnProgress = fn;
  m_bReport = 0;
}

void Kalman::SetLiveSettings(const KALMANINITSTRUCT& init, float cutoff, int bandMonitor, bool split) {
  m_speech = init.detectionOff ? 0 : init.speechMode;
  m_autoDetect = init.detectionOff ? 0 : 1;
  m_q = init.smoothingOff ? 0.0f : init.smoothing;
  m_T = init.threshold;
  m_tolerance = init.postfilterOff ? 0.0f : init.postfilterTolerance;
  m_maxAlarm = init.maxAlarmLength;
  m_bandMonitor = bandMonitor;
  m_fCutoff = cutoff;
  m_splitOff = split ? 0 : 1;
}

void Kalman::InitVariables(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
                           const char* outName, const char* marksName) {
  m_pOut = out;
  m_inName = inName ? inName : "new.wav";
  m_outName = outName ? outName : "renov.wav";
  if (outName) {
    const size_t dot = m_outName.rfind('.');
    const size_t slash = m_outName.rfind('/');
    m_secondName = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                       ? m_outName.substr(0, dot + 1) + "raw"
                       : m_outName + "raw";
  } else {
    m_secondName = "renov_f.wav";
  }
  m_marksName = marksName ? marksName : "detec.res";
  m_blockName = BlockOutputName(m_outName);
  KALMANINITSTRUCT init{};
  float cutoff = 1000.0f;
  int bandMonitor = 0;
  bool split = true;
  if (params) {
    // The owner may change the record while the run starts.
    std::unique_lock<std::mutex> lock;
    if (m_pLiveLock) lock = std::unique_lock<std::mutex>(*m_pLiveLock);
    init = params->init;
    cutoff = params->cutoffHz;
    bandMonitor = static_cast<int>(params->bandMonitor);
    split = params->freqSelective;
  } else {
    init.threshold = 3.5f;
    init.postfilterTolerance = 0.4f;
    init.postfilterStepDown = -0.005f;
    init.postfilterStepUp = 0.0005f;
    init.speechMode = 1;
    init.maxAlarmLength = 50;
    init.ignoreMarks = 1;
  }
  m_init = init;
  m_a = init.preEmphasis;
  SetLiveSettings(init, cutoff, bandMonitor, split);
  m_bPostfilter = m_tolerance.load() > 0.0f;
  m_bSecondOutput = init.secondOutput && m_bPostfilter;
  if (init.useRange) {
    m_nRangeStart = std::labs(init.rangeStart);
    m_nRangeEnd = std::labs(init.rangeEnd);
  } else {
    m_nRangeStart = m_nRangeEnd = -1;
  }
  // With a marks file the marks say what is missing; nothing is detected.
  m_bReadMarks = !m_bConnected && !m_init.ignoreMarks && FileExists(m_marksName.c_str());
  if (m_bReadMarks) m_autoDetect = 0;
  m_bSynthesis = m_bReadMarks && m_bBlocks && m_init.synthesisMode >= 0;
  m_bBackward = m_bSynthesis && m_init.synthesisMode == 1;
}

std::string Kalman::BlockOutputName(const std::string& outName) {
  const size_t dot = outName.rfind('.');
  const size_t slash = outName.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return outName + "_block";
  return outName.substr(0, dot) + "_block" + outName.substr(dot);
}

int Kalman::Channels() const { return m_nStride; }

int Kalman::Update(float fraction) {
  if (m_bConnected) return 0;
  if (m_pfnProgress) return m_pfnProgress(fraction);
  return ShowProgress(fraction);  // the calling thread's progress window
}

// ---------------------------------------------------------------------------
// Input and output

int Kalman::ReadInFile(void* buffer, int frames) {
  const int ch = Channels();
  if (!m_band->m_inFilter) {
    const int got = CExternalFile::ReadInFile(buffer, frames);
    m_nReadPos += got;
    return got;
  }
  CKalmanBandLayer& b = *m_band;
  const size_t want = static_cast<size_t>(frames) * ch;
  std::vector<short>& raw = b.m_temp2;
  if (raw.size() < want) raw.resize(want);
  while (b.m_wb4.Size() < want && !m_bInputEnded) {
    const int got = CExternalFile::ReadInFile(raw.data(), frames);
    m_nReadPos += got;
    const bool last = got < frames;
    WAVEHEADERSTRUCT hdr;
    GetInHeader(&hdr);
    b.FeedInput(raw.data(), std::max(got, 0), last,
                hdr.sampleRate > 0 ? static_cast<int>(hdr.sampleRate) : 44100, m_fCutoff.load());
    if (last) m_bInputEnded = true;
  }
  const size_t n = std::min(want, b.m_wb4.Size());
  std::memcpy(buffer, b.m_wb4.Front(), n * sizeof(short));
  b.m_wb4.Drop(n);
  return static_cast<int>(n / ch);
}

void Kalman::SeekInFile(int position, int mode) {
  if (m_band->m_inFilter) return;  // the layer reads on from where it is
  CExternalFile::SeekInFile(position, mode);
  if (mode == 0) m_nReadPos = position;
}

int Kalman::WriteOutFile(void* buffer, int frames) {
  const int ch = Channels();
  const bool split = m_band->m_inFilter != nullptr;
  if (split) {
    const int monitor = m_bandMonitor.load();
    CKalmanBandLayer& b = *m_band;
    if (monitor == 0) return WriteOutBuffer(buffer, frames, false);
    if (monitor == 1) {
      const int nf = static_cast<int>(b.m_wb3.Size() / ch);
      const int wrote = nf > 0 ? CExternalFile::WriteOutFile(const_cast<short*>(b.m_wb3.Front()), nf) : 0;
      b.m_wb1.Drop(std::min(b.m_wb1.Size(), b.m_wb3.Size()));
      b.m_wb3.Clear();
      return wrote < nf ? 0 : frames;
    }
    if (monitor == 2) {
      CKalmanBandLayer::AddBuffers(b.m_wb1, b.m_wb3, true, b.m_wb5, nullptr, ch);
      const int nf = static_cast<int>(b.m_wb5.Size() / ch);
      const int wrote = nf > 0 ? CExternalFile::WriteOutFile(const_cast<short*>(b.m_wb5.Front()), nf) : 0;
      b.m_wb5.Clear();
      return wrote < nf ? 0 : frames;
    }
    return 0;
  }
  short* p = static_cast<short*>(buffer);
  int nf = frames;
  trimToWindow(p, nf, ch);
  if (nf <= 0) return frames;
  const int wrote = CExternalFile::WriteOutFile(p, nf);
  return wrote < nf ? 0 : frames;
}

void Kalman::trimToWindow(short*& p, int& nf, int ch) {
  const std::int64_t skip = std::min<std::int64_t>(m_nSkipOut, nf);
  m_nSkipOut -= skip;
  p += skip * ch;
  nf -= static_cast<int>(skip);
  if (m_nWindowLeft >= 0) {
    nf = static_cast<int>(std::min<std::int64_t>(nf, m_nWindowLeft));
    m_nWindowLeft -= nf;
  }
}

int Kalman::WriteOutBuffer(void* buffer, int frames, bool final) {
  CKalmanBandLayer& b = *m_band;
  const int ch = Channels();
  b.FeedOutput(static_cast<const short*>(buffer), frames, final);
  short* p = const_cast<short*>(b.m_wb10.Front());
  int nf = static_cast<int>(b.m_wb10.Size() / ch);
  const int all = nf;
  trimToWindow(p, nf, ch);
  int wrote = nf;
  if (nf > 0) wrote = CExternalFile::WriteOutFile(p, nf);
  b.m_wb10.Drop(static_cast<size_t>(all) * ch);
  return wrote < nf ? 0 : (frames > 0 ? frames : 1);
}

bool Kalman::FillInput() {
  const int frames = kChunk;
  short* dst = m_readBuf.data();
  const int got = ReadInFile(dst, frames);
  if (got <= 0) return false;
  for (int i = 0; i < frames; ++i) m_inRing[(m_inTail + i) & kInMask] = i < got ? dst[i] : 0;
  ReadMarks(m_inTail, got, frames, nullptr);
  m_inTail += frames;
  return true;
}

void Kalman::ReadMarks(size_t at, int got, int frames, Kalman* partner) {
  if (!m_bReadMarks || !m_marksFile) return;
  unsigned char* buf = reinterpret_cast<unsigned char*>(m_readBuf.data());  // the samples are copied out
  const size_t have = std::fread(buf, 1, static_cast<size_t>(got), m_marksFile.get());
  for (int i = 0; i < frames; ++i) {
    const unsigned char mark = static_cast<size_t>(i) < have ? buf[i] : 0;
    m_marksRing[(at + i) & kInMask] = mark;
    if (partner) partner->m_marksRing[(partner->m_inTail + i) & kInMask] = mark;
  }
}

short Kalman::NextInput() {
  if (m_inHead == m_inTail && !FillInput()) {
    m_bStop = true;
    return 0;
  }
  return m_inRing[m_inHead++ & kInMask];
}

bool Kalman::FlushOutput(bool final) {
  if (m_nOutIndex == 0) return true;
  const int count = m_nOutIndex;
  m_nOutIndex = 0;
  bool ok = WriteOutFile(m_outChunk->data(), count) != 0;
  if (m_secondFile) m_secondFile->Write(m_secondChunk->data(), count);
  if (m_marksFile && m_bWriteMarks)
    ok = std::fwrite(m_marksChunk->data(), 1, static_cast<size_t>(count), m_marksFile.get()) ==
             static_cast<size_t>(count) &&
         ok;
  return ok;
}

bool Kalman::StoreOutput(short value, short second, unsigned char mark) {
  if (m_nStride == 1) {
    m_pOutData[m_nOutIndex] = value;
    m_pSecondData[m_nOutIndex] = second;
    m_pMarksData[m_nOutIndex] = mark;
    ++m_nEmitted;
    // Every emitted sample is checked: an alarm closing near the end of a
    // chunk emits many samples at once.
    if (++m_nOutIndex == kChunk && !FlushOutput(false)) m_bStop = true;
    return true;
  }
  if (static_cast<size_t>(m_nOutIndex) >= m_nChunkFrames) return false;
  const size_t at = static_cast<size_t>(m_nRole) + 2u * static_cast<size_t>(m_nOutIndex);
  m_pOutData[at] = value;
  m_pSecondData[at] = second;
  m_pMarksData[static_cast<size_t>(m_nOutIndex)] |= mark;
  ++m_nOutIndex;
  ++m_nEmitted;
  return true;
}

// ---------------------------------------------------------------------------
// Standalone files

bool Kalman::OpenFiles() {
  if (m_bConnected || m_nRole == 1) return true;
  auto in = std::make_shared<CWaveFile>();
  if (!in->Open(m_inName.c_str(), CWaveFile::modeWaveRead)) return false;
  // Block mode writes the range to its own file and leaves the output alone.
  auto out = std::make_shared<CWaveFile>();
  if (!out->Open((m_bBlockMode ? m_blockName : m_outName).c_str(), CWaveFile::modeWaveCreate)) return false;
  out->SetHeader(in->GetHeader());
  if (m_bSecondOutput) {
    auto second = std::make_shared<CWaveFile>();
    if (!second->Open(m_secondName.c_str(), CWaveFile::modeWaveCreate)) return false;
    second->SetHeader(in->GetHeader());
    m_secondFile = second;
  }
  if (m_bReadMarks) {
    m_marksFile.reset(std::fopen(m_marksName.c_str(), "rb"), [](FILE* f) {
      if (f) std::fclose(f);
    });
  } else {
    m_marksFile.reset(std::fopen(m_marksName.c_str(), "wb"), [](FILE* f) {
      if (f) std::fclose(f);
    });
    m_bWriteMarks = m_marksFile != nullptr;
  }
  if (!m_marksFile) return false;
  m_inFile = in;
  m_outFile = out;
  m_pInputFile = in.get();
  m_pOutputFile = out.get();
  return true;
}

void Kalman::CloseFiles() {
  bool ok = true;
  if (m_outFile) ok = m_outFile->Close() != 0 && ok;
  if (m_secondFile) ok = m_secondFile->Close() != 0 && ok;
  if (m_inFile) m_inFile->Close();
  m_marksFile.reset();
  m_inFile.reset();
  m_outFile.reset();
  m_secondFile.reset();
  m_pInputFile = m_pOutputFile = nullptr;
  if (!ok) ShowMessageBox(20006u);
}

// ---------------------------------------------------------------------------
// Initial estimates

void Kalman::met_korel_fl(const float* x, int len, float* thetaOut) {
  std::vector<float> f(x, x + len), b(x, x + len), f2(len), b2(len);
  float k[4] = {};
  for (int st = 0; st < 4; ++st) {
    double num = 0, ef = 0, eb = 0;
    for (int i = st + 1; i < len; ++i) {
      num += static_cast<double>(f[i]) * b[i - 1];
      ef += static_cast<double>(f[i]) * f[i];
      eb += static_cast<double>(b[i - 1]) * b[i - 1];
    }
    const double root = std::sqrt(ef * eb);
    k[st] = root > 1e-6 ? static_cast<float>(-num / root) : 0.0f;
    for (int i = st + 1; i < len; ++i) {
      f2[i] = f[i] + k[st] * b[i - 1];
      b2[i] = b[i - 1] + k[st] * f[i];
    }
    std::swap(f, f2);
    std::swap(b, b2);
  }
  float a[4];
  WspAR(k, 4, a);
  for (int i = 0; i < 4; ++i) thetaOut[i] = -a[i];
}

void Kalman::WspAR(const float* k, int order, float* a) {
  float prev[10] = {};
  for (int mo = 1; mo <= order; ++mo) {
    for (int i = 1; i < mo; ++i) a[i - 1] = prev[i - 1] + k[mo - 1] * prev[mo - i - 1];
    a[mo - 1] = k[mo - 1];
    std::copy(a, a + mo, prev);
  }
}

bool Kalman::StableReflections(const float* coeff) {
  // The step-down written out for order 4: the theta update runs it every
  // few samples, and a loop over the orders with its copies through memory
  // costs more than the arithmetic.
  auto inside = [](float k) { return k > -0.999f && k < 0.999f; };
  const float k4 = coeff[3];
  if (!inside(k4)) return false;
  const float den4 = 1.0f - k4 * k4;
  const float b0 = (coeff[0] - k4 * coeff[2]) / den4;
  const float b1 = (coeff[1] - k4 * coeff[1]) / den4;
  const float k3 = (coeff[2] - k4 * coeff[0]) / den4;
  if (!inside(k3)) return false;
  const float den3 = 1.0f - k3 * k3;
  const float c0 = (b0 - k3 * b1) / den3;
  const float k2 = (b1 - k3 * b0) / den3;
  if (!inside(k2)) return false;
  const float k1 = (c0 - k2 * c0) / (1.0f - k2 * k2);
  return inside(k1);
}

// ---------------------------------------------------------------------------
// Initialisation

void Kalman::setkalm() {
  std::fill(s, s + kCapacity, 0.0f);
  std::fill(sm, sm + kCapacity, 0.0f);
  std::fill(kg, kg + kCapacity, 0.0f);
  std::fill(P, P + kCapacity * kCapacity, 0.0f);
  W = 0;
  w = 0;
  t = 1;
}

int Kalman::ini_zmiennych(long rangeStart, long rangeEnd) {
  d = 5;
  m_nInterventions = 0;
  std::fill(m_hist.begin(), m_hist.end(), 0u);
  std::fill(F.begin(), F.end(), 0);
  std::fill(m_S1.begin(), m_S1.end(), 0);
  std::fill(m_S2.begin(), m_S2.end(), 0);
  if (m_nRole == 0) {
    // The reading channel empties its partner's input as well.
    m_inHead = m_inTail = 0;
    if (m_pPairBase) m_pPairBase->m_inHead = m_pPairBase->m_inTail = 0;
  }
  m_bInputEnded = false;
  m_bStop = false;
  m_bInterrupted = false;
  m_nOutIndex = 0;
  m_nEmitted = 0;
  m_nReadPos = 0;
  start = rangeStart > kPreRoll ? rangeStart - kPreRoll : 0;
  m_bBlockMode = !m_bConnected && m_bReadMarks && rangeStart >= 0;
  if (m_bBlockMode) sprawdz_lewy_horyz();
  m_nSkipOut = rangeStart >= 0 ? rangeStart - start : 0;
  m_nWindowLeft = (rangeStart >= 0 && rangeEnd >= rangeStart) ? rangeEnd - rangeStart : -1;
  if (m_nRole == 0) m_band->Reset(m_nStride);
  if (!OpenFiles()) return 0;
  // Seeking before the first read keeps the band layer from reading any
  // frame twice.
  if (start > 0 && m_nRole == 0) CExternalFile::SeekInFile(static_cast<int>(start), 0);
  // The marks are read along with the input, from the same sample.
  if (start > 0 && m_nRole == 0 && m_bReadMarks && m_marksFile)
    std::fseek(m_marksFile.get(), start, SEEK_SET);
  m_nReadPos = start;
  if (m_nRole == 0 && !m_splitOff.load()) {
    // The layer is live from the first read: a placeholder filter marks it.
    WAVEHEADERSTRUCT hdr;
    GetInHeader(&hdr);
    m_band->FeedInput(nullptr, 0, false, hdr.sampleRate > 0 ? static_cast<int>(hdr.sampleRate) : 44100,
                      m_fCutoff.load());
  }
  std::int64_t total = 0x7fffffff;
  if (!m_bConnected && m_inFile) total = m_inFile->GetTotalFrames();
  N = static_cast<long>(total);
  // With the band split the range's end must also pass both band filters
  // before the output filter's final flush pads it with zeros.
  if (rangeEnd >= 0) N = std::min<long>(N, rangeEnd + kRangeFlush + (m_splitOff.load() ? 0 : kSplitFlush));

  const long available =
      static_cast<long>(std::min<std::int64_t>(kLookAhead, std::max<std::int64_t>(0, total - start)));
  xPrev = 0.0f;
  for (int i = 0; i < kLookAhead; ++i) {
    const short x = i < available ? NextInput() : 0;
    L[i] = static_cast<float>(x) - m_a * xPrev;
    m_raw[i] = x;
    xPrev = x;
    // The marks of the look-ahead block: its samples after the warm-up are
    // decided by them like every later one.
    if (m_bReadMarks) m_marksIn[i] = i < available ? m_marksRing[(m_inHead - 1) & kInMask] : 0;
  }
  m_bStop = false;
  if (available >= 100) {
    met_korel_fl(L, 100, thetaS);
    std::copy(thetaS, thetaS + 4, sd_bS);
  }
  std::fill(std::begin(theta), std::end(theta), 0.0f);
  std::fill(std::begin(sd_b), std::end(sd_b), 0.0f);
  head = kLookAhead - 1;
  for (int i = 0; i < 4; ++i) {
    ud_d[i] = 1000.0f;
    for (int j = 0; j < 4; ++j) ud_u[i][j] = 0.0f;
  }
  setkalm();
  trig = 1;
  trigPeriod = trigHold = 0;
  m = 0;
  sigma2 = 0;
  v = 0;
  lambda = 0.98f;
  cp = 0;
  Np = 1;
  rho = 0;
  w1 = w2 = 0;
  std::fill(std::begin(older), std::end(older), 0.0f);
  sd_g = sd_Pe = sd_Pd = 0;
  std::fill(std::begin(sd_d), std::end(sd_d), 0.0f);
  sd_a = 0;
  m_events[0].clear();
  m_events[1].clear();
  nStart = start + kLookAhead;
  n = nStart;
  p = 0;
  const unsigned long span = static_cast<unsigned long>(N - start - 767) / 25ul;
  m_nProgressInterval = static_cast<int>(std::max<unsigned long>(1, std::min<unsigned long>(256, span)));
  m_nNextProgress = (n / m_nProgressInterval + 1) * m_nProgressInterval;
  if (available < kLookAhead) {
    if (available > 0) ShowMessageBox(20012u);
    return 0;
  }
  if (m_speech.load() || m_bBackward) RLSdetblok_start();
  m_bStage = m_opts.lsar && m_bConnected;
  if (m_bStage) {
    m_stage.Reset(m_opts.secondStage, m_opts.extend);
    m_stage.onEvent = [this](const CRepairStage::Event& ev) { Report(start + ev.start, ev.length, ev.kept); };
  }
  return 1;
}

void Kalman::sprawdz_lewy_horyz() { MoveStartBack(0x04); }

void Kalman::MoveStartBack(unsigned char longBits) {
  // The run must not start inside a long stretch: its left context would be
  // the damage itself. The 100 marks from the offset on are looked at; the
  // offset moves back one sample at a time while any of them is long.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(m_marksName.c_str(), "rb"), &std::fclose);
  if (!f || start <= 0) return;
  constexpr long kWindow = 100, kPiece = 8192;
  // marks[k] is the mark of sample lo + k; read backwards a piece at a time.
  std::vector<unsigned char> marks;
  long lo = start;
  auto readFrom = [&](long from) {
    // Past the end of the file the marks are 0.
    std::vector<unsigned char> piece(static_cast<size_t>(lo - from + (marks.empty() ? kWindow : 0)), 0);
    std::fseek(f.get(), from, SEEK_SET);
    if (std::fread(piece.data(), 1, piece.size(), f.get()) == 0) std::clearerr(f.get());
    marks.insert(marks.begin(), piece.begin(), piece.end());
    lo = from;
  };
  readFrom(start);
  long longCount = 0;  // long marks in [start, start + 100)
  for (long k = 0; k < kWindow; ++k) longCount += (marks[static_cast<size_t>(k)] & longBits) != 0;
  while (longCount > 0 && start > 0) {
    if (start - 1 < lo) readFrom(std::max(0L, lo - kPiece));
    const long at = start - lo;  // index of `start` in marks
    longCount -= (marks[static_cast<size_t>(at + kWindow - 1)] & longBits) != 0;
    longCount += (marks[static_cast<size_t>(at - 1)] & longBits) != 0;
    --start;
  }
}

// ---------------------------------------------------------------------------
// The per-sample steps

void Kalman::prd(float y0) {
  const float yhat = theta[0] * s[0] + theta[1] * s[1] + theta[2] * s[2] + theta[3] * s[3];
  sm[0] = yhat;
  e = y0 - yhat;
}

void Kalman::phiprd(int dim) {
  // sm[0] holds the prediction already (prd). s and sm are separate arrays;
  // the five elements of the usual case are copied without a library call.
  if (dim == 5) {
    float head5[5];
    std::memcpy(head5, s, sizeof head5);
    std::memcpy(sm + 1, head5, sizeof head5);
  } else {
    std::memcpy(sm + 1, s, static_cast<size_t>(dim) * sizeof(float));
  }
}

// Σ is kept as its logical lower triangle: element (i, j), i ≥ j (i older),
// lives in row phys(j), column phys(i), phys(x) = (t + x) & 127. The newest
// element's covariances are therefore one row.
void Kalman::phicovpr(int dim) {
  auto get = [&](int a, int b) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    return P[((t + lo) & kMask) * kCapacity + ((t + hi) & kMask)];
  };
  t = (t - 1) & kMask;
  // After the move the older elements are logical 1 … dim.
  for (int i = 0; i < dim; ++i) {
    float acc = 0.0f;
    for (int j = 0; j < 4; ++j) acc += get(i + 1, j + 1) * theta[j];
    scr1[i] = acc;
  }
  float var = 1.0f;
  for (int j = 0; j < 4; ++j) var += theta[j] * scr1[j];
  float* row = P + t * kCapacity;
  row[t] = var;
  for (int i = 0; i < dim; ++i) row[(t + 1 + i) & kMask] = scr1[i];
  D = var + m_q.load(std::memory_order_relaxed);
}

void Kalman::phicovfl(int dim) {
  const float* row0 = P + t * kCapacity;
  for (int i = 0; i < dim; ++i) {
    scr2[i] = row0[(t + i) & kMask];
    kg[i] = scr2[i] / D;
  }
  for (int j = 0; j < dim; ++j) {
    float* row = P + ((t + j) & kMask) * kCapacity;
    const float kj = kg[j];
    for (int i = j; i < dim; ++i) row[(t + i) & kMask] -= kj * scr2[i];
  }
}

void Kalman::phiflt(int dim) {
  if (!missing) {
    // The usual five elements as scalars through locals: a store to s could
    // alias e, sm and kg for the compiler, and the loop's vector loads of sm
    // would straddle the separate stores of prd and phiprd.
    const float err = e;
    if (dim == 5) {
      const float p0 = sm[0], p1 = sm[1], p2 = sm[2], p3 = sm[3], p4 = sm[4];
      const float k0 = kg[0], k1 = kg[1], k2 = kg[2], k3 = kg[3], k4 = kg[4];
      const float s0 = p0 + k0 * err;
      s[0] = s0;
      s[1] = p1 + k1 * err;
      s[2] = p2 + k2 * err;
      s[3] = p3 + k3 * err;
      s[4] = p4 + k4 * err;
      c = s0 - p0;
      return;
    }
    for (int i = 0; i < dim; ++i) s[i] = sm[i] + kg[i] * err;
    c = s[0] - sm[0];
  } else {
    std::memcpy(s, sm, static_cast<size_t>(dim) * sizeof(float));
    c = 0.0f;
  }
}

void Kalman::rlsaux() {
  lambda = ud_d[0] >= 0.01f ? 1.0f : 0.98f;
  const float phi[4] = {s[0], s[1], s[2], s[3]};
  float f[4], vv[4], b[4];
  for (int j = 0; j < 4; ++j) {
    float acc = phi[j];
    for (int i = 0; i < j; ++i) acc += ud_u[i][j] * phi[i];
    f[j] = acc;
    vv[j] = ud_d[j] * acc;
  }
  // alpha[j] is the sum before element j, alpha[4] the last. The divisions
  // depend on the sums only, so they run after the chain of sums, four at a
  // time (the same operations; one divider pass instead of eight).
  float alpha[5];
  alpha[0] = lambda;
  for (int j = 0; j < 4; ++j) alpha[j + 1] = alpha[j] + f[j] * vv[j];
  float dNew[4], pj[4];
  for (int j = 0; j < 4; ++j) dNew[j] = ud_d[j] * alpha[j] / (alpha[j + 1] * lambda);
  for (int j = 0; j < 4; ++j) pj[j] = -f[j] / alpha[j];
  std::copy(dNew, dNew + 4, ud_d);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < j; ++i) {
      const float tmp = ud_u[i][j];
      ud_u[i][j] = tmp + b[i] * pj[j];
      b[i] += tmp * vv[j];
    }
    b[j] = vv[j];
  }
  std::copy(b, b + 4, g);
  beta = alpha[4];
}

// ---------------------------------------------------------------------------
// Speech detector

void Kalman::stabtest_pom() {
  const float a[4] = {-sd_b[0], -sd_b[1], -sd_b[2], -sd_b[3]};
  if (StableReflections(a))
    std::copy(sd_b, sd_b + 4, sd_bS);
  else if (n > start + 100)
    std::copy(sd_bS, sd_bS + 4, sd_b);
}

void Kalman::freq() {
  const int earlier = sd_a == 511 ? 1 : 0;
  std::fill(m_S1.begin(), m_S1.end(), 0);
  for (short lag : m_lagList) {
    m_lagCount[lag] = 0;
    m_lagStored[lag] = 0;
  }
  m_lagList.clear();
  const std::vector<Event>& A = m_events[earlier];
  const std::vector<Event>& B = m_events[1 - earlier];
  const size_t na = A.size(), total = A.size() + B.size();
  auto at = [&](size_t i) -> const Event& { return i < na ? A[i] : B[i - na]; };
  for (size_t i = 0; i < total; ++i) {
    const Event& ei = at(i);
    for (size_t j = i + 1; j < total; ++j) {
      const Event& ej = at(j);
      int lag = static_cast<int>(ej.index) - static_cast<int>(ei.index);
      if (lag < 0) lag += 1024;
      if (lag < kMinLag || lag > kMaxLag) continue;
      if (ei.polarity != ej.polarity) {
        if (m_lagStored[lag] == 0 && m_lagCount[lag] == 0) m_lagList.push_back(static_cast<short>(lag));
        --m_lagCount[lag];
        continue;
      }
      if (m_lagStored[lag] == 0 && m_lagCount[lag] == 0) m_lagList.push_back(static_cast<short>(lag));
      ++m_lagCount[lag];
      if (m_lagStored[lag] < 79) {
        unsigned short* row = &m_lagTimes[static_cast<size_t>(lag - kMinLag) * 100];
        row[m_lagStored[lag]++] = ei.index;
        row[m_lagStored[lag]++] = ej.index;
      }
    }
  }
  for (short lag : m_lagList) {
    if (m_lagCount[lag] < 5) continue;
    const unsigned short* row = &m_lagTimes[static_cast<size_t>(lag - kMinLag) * 100];
    for (int k = 0; k < m_lagStored[lag]; ++k) m_S1[row[k] & kSpeechMask] = 1;
  }
  m_events[earlier].clear();
}

void Kalman::LMSdetblok(float u) {
  sd_a = (sd_a + 1) & kSpeechMask;
  sd_g = 0.95f * sd_g + 0.05f * u;
  const float x = u - sd_g;
  const float err = x - (sd_b[0] * sd_d[0] + sd_b[1] * sd_d[1] + sd_b[2] * sd_d[2] + sd_b[3] * sd_d[3]);
  // A sample of a long marked stretch is damage: it trains nothing.
  const bool marked = m_bReadMarks && (m_marksIn[head] & m_markLong);
  if (m_bBackward) RecordSpeechHistory(n, err, x, marked);
  if (!marked) {
    sd_Pe = 0.95f * sd_Pe + 0.05f * err * err;
    sd_Pd = lambda * sd_Pd + sd_d[0] * sd_d[0];
    if (sd_Pd > 1000.0f) {
      const float step = err / sd_Pd;
      for (int k = 0; k < 4; ++k) sd_b[k] += step * sd_d[k];
    }
    if (m_bStabCheck) stabtest_pom();
    if (err * err > 3.5f * sd_Pe) {
      std::vector<Event>& list = m_events[sd_a < 512 ? 0 : 1];
      if (list.size() < 512)
        list.push_back({static_cast<short>(err > 0 ? 1 : -1), static_cast<unsigned short>(sd_a)});
    }
  }
  AdvanceSpeechDetector(x);
}

void Kalman::AdvanceSpeechDetector(float x) {
  sd_d[3] = sd_d[2];
  sd_d[2] = sd_d[1];
  sd_d[1] = sd_d[0];
  sd_d[0] = x;
  if (sd_a == 511 || sd_a == 1023) {
    freq();
    for (int i = 0; i < 1024; ++i) {
      const unsigned short mark = m_S1[(sd_a + 1 + i) & kSpeechMask];
      const int dst = (head + 1025 + i) & kLookMask;
      if (i < 512)
        m_S2[dst] |= mark;
      else
        m_S2[dst] = mark;
    }
  }
}

void Kalman::RecordSpeechHistory(long at, float err, float x, bool marked) {
  const size_t i = static_cast<size_t>(at) & kHistMask;
  m_histRes[i] = marked ? 0.0f : err;
  m_histObs[i] = marked ? 0.0f : x;
  m_histDc[i] = sd_g;
  std::copy(sd_b, sd_b + 4, &m_histTheta[4 * i]);
}

void Kalman::RLSdetblok_start() {
  float Pm[4][4] = {};
  for (int i = 0; i < 4; ++i) Pm[i][i] = 1000.0f;
  const int savedHead = head;
  for (int pos = 0; pos < kLookAhead; ++pos) {
    head = pos;
    const float u = L[pos];
    sd_a = (sd_a + 1) & kSpeechMask;
    sd_g = 0.95f * sd_g + 0.05f * u;
    const float x = u - sd_g;
    const float err = x - (sd_b[0] * sd_d[0] + sd_b[1] * sd_d[1] + sd_b[2] * sd_d[2] + sd_b[3] * sd_d[3]);
    const bool marked = m_bReadMarks && (m_marksIn[pos] & m_markLong);
    if (m_bBackward) RecordSpeechHistory(start + pos, err, x, marked);
    if (!marked) {
      float Pphi[4];
      float den = lambda;
      for (int i = 0; i < 4; ++i) {
        Pphi[i] = 0;
        for (int j = 0; j < 4; ++j) Pphi[i] += Pm[i][j] * sd_d[j];
        den += sd_d[i] * Pphi[i];
      }
      for (int i = 0; i < 4; ++i) sd_b[i] += Pphi[i] / den * err;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) Pm[i][j] = (Pm[i][j] - Pphi[i] * Pphi[j] / den) / lambda;
      stabtest_pom();
    }
    AdvanceSpeechDetector(x);
  }
  head = savedHead;
}

// ---------------------------------------------------------------------------
// Output

void Kalman::Emit(int j, bool distortionUpdate) {
  const long q = p - j;
  const float r = s[j];
  const float mk = M[q & kLookMask];
  const unsigned short flag = F[q & kRingMask];
  w1 = m_a * w1 + mk + r;
  w1 = std::clamp(w1, -32767.0f, 32767.0f);
  short value, second = 0;
  const bool keep = !(flag & 5) && m_q.load(std::memory_order_relaxed) == 0.0f;
  const short observed = m_raw[2048 + (q & kRingMask)];
  if (!m_bPostfilter) {
    value = (keep) ? observed : static_cast<short>(w1);
    second = value;
  } else {
    float h = r, pw = 1.0f;
    for (int i = 1; i <= 4; ++i) {
      pw *= cp;
      h += pw * (s[j - i] + older[i - 1]);
    }
    h /= Np;
    w2 = m_a * w2 + mk + h;
    w2 = std::clamp(w2, -32767.0f, 32767.0f);
    // Unflagged, unsmoothed samples come out as they went in unless the
    // postfilter is working on them.
    value = (keep && cp == 0.0f) ? observed : static_cast<short>(w2);
    second = keep ? observed : static_cast<short>(w1);
    if (distortionUpdate) {
      const float delta = std::fabs(h - r) / std::sqrt(v + 500.0f);
      rho = 0.95f * rho + 0.05f * delta;
    }
    older[3] = older[2];
    older[2] = older[1];
    older[1] = older[0];
    older[0] = r;
  }
  if (m_bStage) {
    ToStage(value, observed, flag);
    return;
  }
  const unsigned char mark =
      static_cast<unsigned char>(((flag & 1) ? m_markReplaced : 0) | ((flag & 2) ? m_markSpeech : 0));
  StoreOutput(value, second, mark);
}

void Kalman::ToStage(short value, short observed, unsigned flag) {
  m_stage.SetDetecting(m_autoDetect.load(std::memory_order_relaxed) != 0);
  short out;
  if (m_stage.Push(value, observed, flag, out)) StoreOutput(out, out, 0);
}

template <class Removed>
bool Kalman::OneSidedDecay(const Removed& removed, int G) {
  // A burst's removed part has one sign and falls away from its start; a
  // transient of the signal swings both ways or rises first. removed(j) is
  // the gap sample j positions before the newest state element: the gap runs
  // from d - 6 (first) down to 5.
  double pos = 0.0, neg = 0.0, head = 0.0, tail = 0.0;
  const int quarter = std::max(1, G / 4);
  for (int k = 0; k < G; ++k) {
    const double r = removed(d - 6 - k);
    (r > 0 ? pos : neg) += r * r;
    if (k < quarter) head += r * r;
    if (k >= G - quarter) tail += r * r;
  }
  const double all = pos + neg;
  return all > 0.0 && std::max(pos, neg) >= 0.9 * all && tail < 0.25 * head;
}

bool Kalman::Guard() {
  const long first = p - (d - 6);  // first gap sample
  const long last = p - 5;
  auto observed = [&](long q) { return O[q & kRingMask] - M[q & kLookMask]; };
  // What the repair takes away is impulsive for a click; for a transient of
  // the signal itself it is a smooth hump. More than 60 % of its energy
  // passing an 11-sample moving average (content below about 1 kHz at
  // 44.1 kHz) marks such a hump: the repair is rejected.
  const int G = d - 10;
  if (G >= 8) {
    double all = 0.0, low = 0.0;
    auto removed = [&](int j) {
      return j >= 5 && j <= d - 6 ? static_cast<double>(observed(p - j)) - s[j] : 0.0;
    };
    for (int j = 5; j <= d - 6; ++j) all += removed(j) * removed(j);
    for (int j = 0; j <= d - 1; ++j) {
      double acc = 0.0;
      for (int k = -5; k <= 5; ++k) acc += removed(j + k);
      low += (acc / 11.0) * (acc / 11.0);
    }
    if (low > 0.6 * all && !(m_opts.decays && OneSidedDecay(removed, G))) {
      for (int j = 5; j <= d - 6; ++j) {
        s[j] = observed(p - j);
        unsigned short& f = F[(p - j) & kRingMask];
        f = static_cast<unsigned short>((f & ~1u) | 8u);
      }
      return false;
    }
  }
  // The repair stays inside the envelope of the clean samples around the gap
  // (the 100 before it and the 100 after it), with a quarter to spare.
  float env = 0.0f;
  for (long q = std::max(0L, first - 100); q < first; ++q) env = std::max(env, std::fabs(observed(q)));
  for (long q = last + 1; q <= p; ++q) env = std::max(env, std::fabs(observed(q)));
  for (int k = 1; k <= 95; ++k) env = std::max(env, std::fabs(L[(head + 1 + k) & kLookMask] - m));
  env *= 1.25f;
  for (int j = 5; j <= d - 6; ++j) s[j] = std::clamp(s[j], -env, env);
  return true;
}

void Kalman::Report(std::int64_t frame, int length, bool kept) {
  if (!kept) {
    if (length >= 0 && static_cast<size_t>(length) < m_hist.size()) ++m_hist[static_cast<size_t>(length)];
    ++m_nInterventions;
  }
  if (m_onRepair) m_onRepair({frame, length, m_nRole, kept});
}

void Kalman::CloseAlarm() {
  const int G = d - 10;
  int already = 0;
  for (int k = 5; k <= d - 6; ++k) {
    unsigned short& f = F[(p - k) & kRingMask];
    if (f & 1)
      ++already;
    else
      f |= 1;
  }
  if (already != G) {
    const int dd = d;
    d = 6;
    std::memcpy(sm, smSnap, 6 * sizeof(float));
    t = 0;
    for (int lo = 0; lo < 6; ++lo)
      for (int hi = lo; hi < 6; ++hi) P[lo * kCapacity + hi] = PSnap[lo * kCapacity + hi];
    missing = 1;
    phiflt(6);
    const long firstAfter = p - (dd - 7);
    for (int k = 0; k < G + 4; ++k) {
      const long q = firstAfter + k;
      missing = F[q & kRingMask] & 1;
      float y0 = 0.0f;
      if (!missing) y0 = O[q & kRingMask] - m;
      prd(y0);
      phiprd(d);
      phicovpr(d);
      ++d;
      if (!missing) phicovfl(d);
      phiflt(d);
    }
    missing = 0;
  }
  const bool repaired = !m_opts.guard || Guard();
  // With the repair stage the stage reports what it repairs.
  if (!m_bStage) Report(start + (p - (d - 6)), G, !repaired);
  for (int j = d - 2; j >= 5; --j) Emit(j, false);
  d = 5;
}

// ---------------------------------------------------------------------------
// Long-gap synthesis (file mode with a marks file; Kalman and the stereo
// channels with blocks)

void Kalman::large_block_param(unsigned char mark) {
  // Blocks are found on the newest sample and synthesised when the delayed
  // sample reaches them, 2047 samples later.
  if (!(mark & m_markLong) || n <= m_nHoldEnd || m_nBlocks == kMaxBlocks) return;
  auto markAt = [&](long k, unsigned char& out) {  // the mark k samples after the newest
    while (m_inHead - 1 + static_cast<size_t>(k) >= m_inTail)
      if (m_inTail - m_inHead > kInRingSize - 2 * kChunk || !FillInput()) return false;
    out = m_marksRing[(m_inHead - 1 + static_cast<size_t>(k)) & kInMask];
    return true;
  };
  long run = 0;
  unsigned char mk = 0;
  while (run < 2048 && markAt(run, mk) && (mk & m_markLong)) ++run;
  if (run <= 15) return;  // short runs are left to the replace marks
  LongBlock& b = m_blocks[(m_nFirstBlock + m_nBlocks++) % kMaxBlocks];
  b.start = n;
  b.end = n + run - 1;
  b.synthEnd = b.end - 10;
  b.next = 0;
  for (long k = run; k < run + 2048; ++k) {
    if (!markAt(k, mk)) break;
    if (mk & m_markLong) {
      b.next = k - run + 1;
      break;
    }
  }
  m_nHoldEnd = b.end + 100;
}

bool Kalman::signal_gener(float& y, bool& synth, bool& bridge, bool& prot) {
  if (m_nBlocks == 0) return false;
  LongBlock& b = m_blocks[m_nFirstBlock];
  const long qa = n - kLookAhead;  // the delayed sample
  if (qa < b.start) return false;
  if (qa == b.start) {
    // The period: the lag (1 … 500) of the lowest cost among those lower
    // than at the lag before; the cost compares the 200 observations before
    // the block with those a lag earlier. Observations and residuals are
    // kept with their mean, so a periodic signal is copied as it was.
    // Backward, the speech detector's DC-free input after the block is
    // compared with itself a lag later, as far as the look-ahead reaches.
    auto obs = [&](long j) { return m_histObs[static_cast<size_t>(j) & kHistMask]; };
    const int maxLag = m_bBackward ? static_cast<int>(std::min<long>(500, n - b.end - 200)) : 500;
    double prevCost = 0.0, best = 0.0;
    int period = 0;
    for (int lag = 1; lag <= maxLag; ++lag) {
      double cost = 0.0;
      for (int i = 1; i <= 200; ++i) {
        const double dlt =
            m_bBackward ? obs(b.end + i) - obs(b.end + i + lag) : obs(qa - i) - obs(qa - i - lag);
        cost += dlt * dlt;
      }
      if (lag > 1 && cost < prevCost && (period == 0 || cost < best)) {
        period = lag;
        best = cost;
      }
      prevCost = cost;
    }
    const long D = b.end - b.start;
    b.offset = period > 0 ? (D / period + 1) * period : D;
    if (m_bBackward) {
      // The speech detector's errors just after the block come from the
      // block's damaged samples in its regressors and its DC estimate: the
      // source starts 100 samples after the block, a whole number of periods
      // on. It must also be in the look-ahead already: the most periods that
      // fit, else the look-ahead itself.
      constexpr long kSettle = 100;
      if (period > 0)
        while (b.offset <= D + kSettle) b.offset += period;
      else
        b.offset = D + 1 + kSettle;
      while (b.offset > kLookAhead && period > 0 && b.offset - period > 0) b.offset -= period;
      b.offset = std::min<long>(b.offset, kLookAhead);
      // The recursion runs on the detector's DC-free values, from those of
      // the samples before the block, and its DC estimate is carried on.
      for (int i = 0; i < 4; ++i) m_synthLast[i] = obs(qa - 1 - i);
      m_synthDc = m_histDc[static_cast<size_t>(qa - 1) & kHistMask];
    } else {
      for (int i = 0; i < 4; ++i) m_synthLast[i] = obs(qa - 1 - i);
    }
    b.startMean = m;
    // The mean the block ends at: the 100 samples after it, when they are in
    // the look-ahead and no next block comes within them.
    b.targetMean = m;
    if ((b.next == 0 || b.next > 100) && b.end + 100 <= n) {
      double sum = 0.0;
      for (long j = b.end + 1; j <= b.end + 100; ++j)
        sum += L[static_cast<size_t>(head - (n - j)) & kLookMask];
      b.targetMean = static_cast<float>(sum / 100.0);
    }
  }
  if (qa > b.end) {
    m_nFirstBlock = (m_nFirstBlock + 1) % kMaxBlocks;
    --m_nBlocks;
    return false;
  }
  const long D = std::max(1L, b.end - b.start);
  m = b.startMean + (b.targetMean - b.startMean) * static_cast<float>(qa - b.start) / static_cast<float>(D);
  if (qa <= b.synthEnd) {
    // Pitch-synchronous re-synthesis: the residual and the coefficients
    // stored at the source, driven through the AR model from the values
    // synthesised so far. The copy keeps the source's own level; the mean
    // moving across the block is the detector's.
    // Backward the source lies after the block and its values are those of
    // the speech detector, x = u - g with g = 0.95·g + 0.05·u: u is rebuilt
    // as x + g, g growing by x / 19 a sample. (x alone is the signal less
    // its part below a few hundred hertz.)
    const long from = m_bBackward ? qa + b.offset : qa - b.offset;
    const size_t src = static_cast<size_t>(from) & kHistMask;
    const float* th = &m_histTheta[4 * src];
    float v = m_histRes[src];
    for (int i = 0; i < 4; ++i) v += th[i] * m_synthLast[i];
    for (int i = 3; i > 0; --i) m_synthLast[i] = m_synthLast[i - 1];
    m_synthLast[0] = v;
    if (m_bBackward) {
      m_synthDc += v / 19.0f;
      y = v + m_synthDc;
    } else {
      y = v;
    }
    prot = m_bBackward ? m_S2[static_cast<size_t>(head + 1 + b.offset) & kLookMask] != 0
                       : m_histSpeech[src] != 0;
    synth = true;
  } else {
    bridge = true;
  }
  return true;
}

void Kalman::save_param(float y, bool prot) {
  const long qa = n - kLookAhead;
  const size_t at = static_cast<size_t>(qa) & kHistMask;
  float pred = 0.0f;
  for (int i = 0; i < 4; ++i) pred += theta[i] * m_histObs[static_cast<size_t>(qa - 1 - i) & kHistMask];
  m_histObs[at] = y;
  m_histRes[at] = y - pred;
  m_histSpeech[at] = prot ? 1 : 0;
  std::copy(theta, theta + 4, &m_histTheta[4 * at]);
}

bool Kalman::Step() {
  const short x = NextInput();
  if (m_bStop) return false;
  const float u = static_cast<float>(x) - m_a * xPrev;
  xPrev = x;
  head = (head + 1) & kLookMask;
  L[head] = u;
  m_raw[head] = x;
  if (m_bReadMarks) m_marksIn[head] = m_marksRing[(m_inHead - 1) & kInMask];
  const int speech = m_speech.load(std::memory_order_relaxed);
  if (speech || m_bBackward) LMSdetblok(u);
  const int oldest = (head + 1) & kLookMask;
  float y = L[oldest];
  bool prot = speech && m_S2[oldest];
  const float q = m_q.load(std::memory_order_relaxed);
  bool synth = false, bridge = false, inLongBlock = false;
  if (m_bSynthesis) {
    large_block_param(m_marksIn[head]);
    inLongBlock = signal_gener(y, synth, bridge, prot);
    prot = prot && speech;
  }

  O[p & kRingMask] = y;
  M[p & kLookMask] = m;
  m_raw[2048 + (p & kRingMask)] = m_raw[oldest];
  const float y0 = y - m;
  prd(y0);
  phiprd(d);
  const bool cov = n <= nStart + 19 || (q == 0.0f && w != 0) || (trig && q != 0.0f);
  if (cov) phicovpr(d);

  outlier = 0;
  if (m_autoDetect.load(std::memory_order_relaxed) || synth) {
    const float S2 = sigma2 * D;
    if (S2 < 0.0f) {
      ShowMessageBox(20050u);
      m_bInterrupted = true;
      return false;
    }
    const float Tp = prot ? 10.0f : m_T.load(std::memory_order_relaxed);
    outlier = (Tp * std::sqrt(S2)) * (Tp * std::sqrt(S2)) < e * e;
  }
  missing = 0;
  if (n > start + kLookAhead + kMaxLag)
    missing = synth          ? outlier
              : bridge       ? 1
              : m_bReadMarks ? (m_marksIn[oldest] & m_markReplaced) != 0
                             : outlier;
  const int dPrev = d;
  if (missing || d > 5) ++d;
  if (d > m_maxAlarm.load(std::memory_order_relaxed) + 5) missing = 0;
  if (q == 0.0f) {
    w += missing - static_cast<int>((W >> 5) & 1u);
    W = ((W << 1) | static_cast<unsigned>(missing)) & 0x3fu;
  }
  if (d == 6 && dPrev == 5) {
    // The first missing sample needs its own predicted covariance before the
    // snapshot, or the re-run treats it as known.
    if (!cov) phicovpr(5);
    std::memcpy(smSnap, sm, 6 * sizeof(float));
    for (int lo = 0; lo < 6; ++lo)
      for (int hi = lo; hi < 6; ++hi)
        PSnap[lo * kCapacity + hi] = P[((t + lo) & kMask) * kCapacity + ((t + hi) & kMask)];
  }
  if (n > start + kLookAhead + kMaxLag) {
    trig = 0;
    if (d > 5) trigHold = 10;
    if (trigPeriod == 0) trigPeriod = 5;
    if (trigPeriod > 0) --trigPeriod;
    if (trigHold > 0) --trigHold;
    trig = !(trigPeriod != 0 && trigHold == 0);
  }
  // With holdNoise an alarm's samples, which may be the damage, leave σ² alone.
  if (!missing && !prot && !(d > 5 && m_opts.holdNoise)) {
    const float r = e * e / D;
    sigma2 = 0.98f * sigma2 + 0.02f * r;
    v = 0.866f * v + (1.0f - 0.866f) * r;
  }
  const bool rls = d == 5 && trig;
  if (rls) rlsaux();
  if (!missing && cov) phicovfl(d);
  phiflt(d);
  if (d == 5 && !inLongBlock) m = lambda * m + (1.0f - lambda) * y;
  if (m_bSynthesis && !m_bBackward && !inLongBlock) save_param(y, prot);
  if (rls) {
    for (int i = 0; i < 4; ++i) theta[i] += g[i] * c / beta;
    const float a[4] = {-theta[0], -theta[1], -theta[2], -theta[3]};
    if (StableReflections(a))
      std::copy(theta, theta + 4, thetaS);
    else if (n > start + kLookAhead + 100)
      std::copy(thetaS, thetaS + 4, theta);
  }
  F[p & kRingMask] = static_cast<unsigned short>(missing | (prot ? 2 : 0) | (synth ? 4 : 0));
  if (d > 5) {
    int flagged = 0;
    for (int k = 0; k < 5; ++k) flagged += F[(p - k) & kRingMask] & 1;
    if (flagged == 0 || d >= kCapacity - 2) CloseAlarm();
  }
  if ((d == 5 || n + 1 == N) && n >= nStart + 4) Emit(4, true);
  if (d == 5 && m_bPostfilter) {
    const float tol = m_tolerance.load(std::memory_order_relaxed);
    if (rho > tol)
      cp = std::max(0.0f, cp + m_init.postfilterStepDown);
    else
      cp = std::min(1.0f, cp + m_init.postfilterStepUp);
    Np = 2.0f * (cp + cp * cp + cp * cp * cp + cp * cp * cp * cp) + 1.0f;
  }
  ++n;
  ++p;
  if (n == m_nNextProgress) {
    m_nNextProgress += m_nProgressInterval;
    // A stereo pair reports the work of both channels, which take turns.
    const long done = n - nStart + (m_pPairBase ? m_pPairBase->n - m_pPairBase->nStart : 0);
    const long total = (N - nStart) * (m_pPairBase ? 2 : 1);
    if (!m_bConnected && Update(static_cast<float>(done) / static_cast<float>(total))) {
      m_bInterrupted = true;
      return false;
    }
  }
  return !m_bStop;
}

// ---------------------------------------------------------------------------
// The run

int Kalman::filtr_kalmana_det_rek(long rangeStart, long rangeEnd, int report) {
  m_tStart = now();
  if (!ini_zmiennych(rangeStart, rangeEnd)) {
    CloseFiles();
    return 0;
  }
  while (n < N && Step()) {
  }
  EndOfRun();
  return m_bInterrupted ? -1 : 0;
}

void Kalman::EndOfRun() {
  if (n < N) m_bInterrupted = true;
  const double elapsed = now() - m_tStart;
  Update(m_bReport ? 1.0f : 0.99f);
  FlushOutput(true);
  if (m_band->m_inFilter) WriteOutBuffer(nullptr, 0, true);
  if (!m_bConnected && m_inFile && m_outFile && m_nRangeStart < 0 && n >= N) {
    const std::int64_t done = m_outFile->GetTotalFrames();
    const std::int64_t total = m_inFile->GetTotalFrames();
    if (total > done) {
      CopyFileWave(m_inFile.get(), m_outFile.get(), static_cast<int>(done), static_cast<int>(total - done));
      if (m_bWriteMarks && m_marksFile) {
        std::vector<unsigned char> zeros(kMarksChunk, 0);
        for (std::int64_t left = total - done; left > 0; left -= kMarksChunk)
          std::fwrite(zeros.data(), 1, static_cast<size_t>(std::min<std::int64_t>(left, kMarksChunk)),
                      m_marksFile.get());
      }
    }
  }
  CloseFiles();
  WAVEHEADERSTRUCT hdr;
  GetInHeader(&hdr);
  const double rate = hdr.sampleRate > 0 ? hdr.sampleRate : 44100.0;
  const double played = static_cast<double>(n - nStart + 1) / rate;
  if (m_pOut) {
    m_pOut->timeRatio = static_cast<float>(elapsed / played);
    m_pOut->interventions = m_nInterventions;
    m_pOut->interrupted = m_bInterrupted ? 1u : 0u;
  }
  if (m_bReport && !m_bConnected) {
    const int minutes = static_cast<int>(elapsed / 60);
    const int seconds = static_cast<int>(elapsed - 60 * minutes);
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s Processing time for %u samples = %d min.  %d sec.\rProcessing time / play time ratio = "
                  "%4.1f.\rNumber of interventions: %d.",
                  m_bInterrupted ? "Processing interrupted by user." : "Processing completed succesfully.",
                  static_cast<unsigned>(n - std::max<long>(0, m_nRangeStart)), minutes, seconds,
                  elapsed / played, static_cast<int>(m_nInterventions));
    ShowMessageBox(text, 0);
  }
}

int Kalman::Process(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
                    const char* outName, const char* marksName) {
  int result = 1;
  if (AllocateMemory() == 0) {
    InitVariables(params, out, inName, outName, marksName);
    Update(0);
    m_bInterrupted = false;
    const int report = (m_nRangeStart == -1 && m_bReport) ? 1 : 0;
    result = filtr_kalmana_det_rek(m_nRangeStart, m_nRangeEnd, report);
    FreeMemory();
  }
  return m_bInterrupted ? -1 : result;
}

int Kalman::Monitor(long startPos, long end, int, const char* marksName, int maxLength) {
  FILE* f = std::fopen(marksName ? marksName : "detec.res", "rb");
  if (!f) {
    ShowMessageBox(20001u);
    return 0;
  }
  return ScanMarks(f, startPos, end, maxLength, 0x02, 0x04);
}

int Kalman::ScanMarks(FILE* f, long startPos, long end, int maxLength, unsigned char replaceBit,
                      unsigned char longBit) {
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  const long from = std::max(0L, (startPos < 0 ? 0 : startPos) - kPreRoll);
  const long to = std::min((end < 0 ? length - 1 : end) + 2200, length - 1);
  std::fseek(f, from, SEEK_SET);
  int result = 0;
  long run2 = 0, run4 = 0, longest4 = 0, lastEnd4 = -1;
  bool any4 = false, prev4 = false;
  std::vector<unsigned char> buf(8192);
  for (long pos = from; pos <= to;) {
    const size_t want = static_cast<size_t>(std::min<long>(8192, to - pos + 1));
    const size_t got = std::fread(buf.data(), 1, want, f);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i, ++pos) {
      const unsigned char b = buf[i];
      run2 = (b & replaceBit) ? run2 + 1 : 0;
      if (run2 > maxLength) result |= 1;
      const bool is4 = (b & longBit) != 0;
      if (is4) {
        if (!prev4 && lastEnd4 >= 0 && pos - lastEnd4 < 1500) result |= 4;
        any4 = true;
        ++run4;
        if (pos >= startPos) longest4 = std::max(longest4, run4);
      } else {
        if (prev4) lastEnd4 = pos;
        run4 = 0;
      }
      prev4 = is4;
    }
  }
  std::fclose(f);
  if (longest4 > 1500) result |= 2;
  if (!any4) result |= 8;
  return result;
}

// ---------------------------------------------------------------------------
// Stereo

std::atomic<long> KalmanStereoSingleChannel::m_nToProcess{0};
std::atomic<long> KalmanStereoSingleChannel::m_nProcessed{0};

KalmanStereoSingleChannel::KalmanStereoSingleChannel(int role, CWnd* parent) : Kalman(parent) {
  m_nRole = role;
  m_nStride = 2;
  m_markReplaced = role == 0 ? 2 : 8;
  m_markSpeech = role == 0 ? 0x40 : 0x80;
  m_markLong = role == 0 ? 0x04 : 0x10;
}

void KalmanStereoSingleChannel::ShowOther(KalmanStereoSingleChannel* partner) {
  m_pPartner = partner;
  m_pPairBase = partner;
  if (m_nRole == 1 && partner) m_band = partner->m_band;
}

int KalmanStereoSingleChannel::Process(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT*, const char*,
                                       const char*, const char*) {
  if (params) m_init = params->init;
  return 0;
}

int KalmanStereoSingleChannel::AllocateMemory() {
  // The pair's shared chunks: 8192 frames and room for a closing alarm.
  if (m_nRole == 1 && m_pPartner) {
    m_outChunk = m_pPartner->m_outChunk;
    m_secondChunk = m_pPartner->m_secondChunk;
    m_marksChunk = m_pPartner->m_marksChunk;
  } else {
    try {
      m_outChunk = std::make_shared<std::vector<short>>(2 * (8192 + 400), 0);
      m_secondChunk = std::make_shared<std::vector<short>>(2 * (8192 + 400), 0);
      m_marksChunk = std::make_shared<std::vector<unsigned char>>(8192 + 400, 0);
    } catch (const std::bad_alloc&) {
      return 1;
    }
  }
  return Kalman::AllocateMemory();
}

bool KalmanStereoSingleChannel::FillInput() {
  if (m_nRole == 1) return m_pPartner && m_pPartner->FillInput() && m_inHead != m_inTail;
  constexpr int frames = 8192;
  std::vector<short>& buf = m_readBuf;
  const int got = ReadInFile(buf.data(), frames);
  if (got <= 0) return false;
  KalmanStereoSingleChannel* other = m_pPartner;
  for (int i = 0; i < frames; ++i) {
    const bool real = i < got;
    m_inRing[(m_inTail + i) & kInMask] = real ? buf[2 * i] : 0;
    if (other) other->m_inRing[(other->m_inTail + i) & kInMask] = real ? buf[2 * i + 1] : 0;
  }
  ReadMarks(m_inTail, got, frames, other);
  m_inTail += frames;
  if (other) other->m_inTail += frames;
  return true;
}

bool KalmanStereoSingleChannel::FlushOutput(bool final) {
  // Channel 1 writes the pair's interleaved chunk.
  if (m_nRole != 1 && !final) return true;
  KalmanStereoSingleChannel* other = m_pPartner;
  const int mine = m_nOutIndex, theirs = other ? other->m_nOutIndex : mine;
  const int count = final ? std::min(mine, theirs) : 8192;
  if (count <= 0) return true;
  bool ok = WriteOutFile(m_outChunk->data(), count) != 0;
  if (m_secondFile) m_secondFile->Write(m_secondChunk->data(), count);
  if (m_marksFile && m_bWriteMarks)
    ok = std::fwrite(m_marksChunk->data(), 1, static_cast<size_t>(count), m_marksFile.get()) ==
             static_cast<size_t>(count) &&
         ok;
  // What was emitted beyond the chunk moves to its front.
  const int beyond = std::max(mine, theirs) - count;
  if (beyond > 0) {
    std::memmove(m_outChunk->data(), m_outChunk->data() + 2 * count, sizeof(short) * 2 * beyond);
    std::memmove(m_secondChunk->data(), m_secondChunk->data() + 2 * count, sizeof(short) * 2 * beyond);
    std::memmove(m_marksChunk->data(), m_marksChunk->data() + count, beyond);
  }
  std::fill(m_marksChunk->begin() + std::max(beyond, 0), m_marksChunk->end(), 0);
  m_nOutIndex -= count;
  if (other) other->m_nOutIndex -= count;
  return ok;
}

int KalmanStereoSingleChannel::filtr_kalmana_det_rek(long rangeStart, long rangeEnd, int report) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_bFinished = false;
    m_tStart = now();
    if (!ini_zmiennych(rangeStart, rangeEnd)) {
      // Too short, or the files could not be opened: nothing is processed.
      m_bFinished = true;
      m_bInitFailed = true;
      return 0;
    }
    if (m_nRole == 0) {
      m_nToProcess = 2 * (N - nStart);
      m_nProcessed = 0;
    }
  }
  while (n < N) {
    if (!Step()) {
      m_bFinished = true;
      m_bInterrupted = true;
      return 0;
    }
    if (m_nOutIndex >= 8192 && (m_nRole == 0 || m_pPartner->m_nOutIndex >= 8192)) {
      if (m_nRole == 1 && !FlushOutput(false)) {
        m_bFinished = true;
        m_bInterrupted = true;
        return 0;
      }
      return 10001;
    }
  }
  m_bFinished = true;
  return 0;
}

KalmanStereo::KalmanStereo(CWnd* parent)
    : KalmanStereo(new KalmanStereoSingleChannel(0, parent), new KalmanStereoSingleChannel(1, parent)) {}

KalmanStereo::KalmanStereo(KalmanStereoSingleChannel* left, KalmanStereoSingleChannel* right) {
  m_pChannel[0] = left;
  m_pChannel[1] = right;
  left->ShowOther(right);
  right->ShowOther(left);
}

KalmanStereo::~KalmanStereo() {
  delete m_pChannel[1];
  delete m_pChannel[0];
}

KalmanStereoWithoutBlocks::KalmanStereoWithoutBlocks(CWnd* parent)
    : KalmanStereo(new KalmanStereoSCFast(0, parent), new KalmanStereoSCFast(1, parent)) {}

void KalmanStereo::SetProgressFunction(int (*fn)(double)) {
  for (auto* ch : m_pChannel) ch->SetProgressFunction(fn);
}

int KalmanStereo::Monitor(long start, long end, int, const char* marksName, int maxLength) {
  // Each channel's runs on their own bits (0x02 and 0x04 left, 0x08 and 0x10
  // right); "no long stretch" only when neither channel has one.
  FILE* f = std::fopen(marksName ? marksName : "detec.res", "rb");
  if (!f) {
    ShowMessageBox(20001u);
    return 0;
  }
  const int left = Kalman::ScanMarks(f, start, end, maxLength, 0x02, 0x04);
  f = std::fopen(marksName ? marksName : "detec.res", "rb");
  if (!f) {
    ShowMessageBox(20001u);
    return 0;
  }
  const int right = Kalman::ScanMarks(f, start, end, maxLength, 0x08, 0x10);
  return ((left | right) & 7) | (left & right & 8);
}

int KalmanStereo::Process(CDeClickSoundProcessorParams* params, KALMANOUTSTRUCT* out, const char* inName,
                          const char* outName, const char* marksName) {
  for (auto* ch : m_pChannel) {
    if (ch->AllocateMemory() != 0) {
      ShowMessageBox(20010u);
      return 1;
    }
    ch->InitVariables(params, out, inName, outName, marksName);
    // A pair may run again: neither channel is done with the new run.
    ch->m_bStarted = false;
    ch->m_bFinished = false;
  }
  // Channel 1 shares channel 0's files and band layer.
  m_pChannel[1]->m_band = m_pChannel[0]->m_band;
  KalmanStereoSingleChannel* a = m_pChannel[0];
  KalmanStereoSingleChannel* b = m_pChannel[1];
  a->Update(0);
  a->m_bInitFailed = b->m_bInitFailed = false;
  // Channel 0 opens the files and reads for both; the channels take turns,
  // one output chunk each, until one of them ends.
  bool first = true;
  for (;;) {
    if (!a->m_bFinished) a->filtr_kalmana_det_rek(a->m_nRangeStart, a->m_nRangeEnd, a->m_bReport);
    if (a->m_bInitFailed) break;
    if (first) {
      b->m_inFile = a->m_inFile;
      b->m_outFile = a->m_outFile;
      b->m_secondFile = a->m_secondFile;
      b->m_marksFile = a->m_marksFile;
      b->m_bWriteMarks = a->m_bWriteMarks;
      b->m_pInputFile = a->m_pInputFile;
      b->m_pOutputFile = a->m_pOutputFile;
      first = false;
    }
    if (a->m_bInterrupted && a->m_bFinished) break;
    if (!b->m_bFinished) b->filtr_kalmana_det_rek(b->m_nRangeStart, b->m_nRangeEnd, b->m_bReport);
    if (b->m_bFinished && (b->m_bInterrupted || b->m_bInitFailed)) break;
    if (a->m_bFinished && b->m_bFinished) break;
  }
  a->m_inFile.reset();
  a->m_outFile.reset();
  a->m_secondFile.reset();
  a->m_marksFile.reset();
  if (a->m_bInitFailed) {
    a->CloseFiles();
  } else {
    // The end of the run, once for the pair: the rest of the chunk, the band
    // layer, the files and the report with both channels' interventions.
    b->m_nInterventions += a->m_nInterventions;
    b->EndOfRun();
  }
  const bool interrupted = a->m_bInterrupted || b->m_bInterrupted;
  a->FreeMemory();
  b->FreeMemory();
  return interrupted ? -1 : 0;
}
