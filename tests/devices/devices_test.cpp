// Playback and recording devices against the virtual device, whose clock the
// test turns: blocks queued, frames played in order, 8-bit conversion in both
// directions, WaveFilePlay's tail and failures, the capture queue's blocks,
// GetBuffer across blocks, the abort flag, no block lost after stalls; and
// the exact data paths through ALSA's file and infile plugins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "devices/WaveIn.h"
#include "devices/WaveOut.h"
#include "endpoints/BufferEndpoints.h"
#include "framework/FrameworkTestFixtures.h"
#include "framework/SoundProcessor.h"
#include "platform/audio/VirtualAudio.h"
#include "support/TestSupport.h"

using fwtest::Format;

namespace {

// Selects a playback and a capture device for the test's lifetime.
struct UseDevice {
  // Both IDs are static and shared by the whole program, so this object has to exist before a
  // sink, a feed or a capture opens its device.
  explicit UseDevice(UINT id) {
    CWaveOut::c_nDeviceID = static_cast<int>(id);
    CWaveIn::c_nDeviceID = static_cast<int>(id);
  }
  // Goes back to -1, not to the earlier values, so two of these must not overlap; tests that need
  // several devices give each its own scope.
  ~UseDevice() { CWaveOut::c_nDeviceID = CWaveIn::c_nDeviceID = -1; }
};

// Turns the virtual clock until done() holds; a bound turns a hang into a
// failure (the clock never sleeps, the processor's thread runs meanwhile).
template <class F>
bool TurnUntil(CVirtualAudioDevice& dev, int step, F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Yields when Advance returns 0, so that the processor's thread gets to queue or take blocks.
    // With a step of 0 the loop polls done() without passing device time.
    if (dev.Advance(step) == 0) std::this_thread::yield();
  }
  return true;
}

std::vector<short> AsShorts(const std::vector<BYTE>& bytes) {
  std::vector<short> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Reads everything a buffer sink holds.
std::vector<unsigned char> Drain(CWaveBufferSink& sink) {
  CWaveBuffer& b = sink.m_Buffer;
  // Count, read and release sit under one lock, so the frames dropped are exactly those copied
  // out. The count is in frames and the vector in bytes, hence the block align factor. Released
  // frames do not come back, so callers append the result of each call.
  b.Lock();
  const int n = b.GetDataInBuffer();
  std::vector<unsigned char> out(static_cast<size_t>(n) * b.GetBlockAlign());
  b.SetCurPos(0);
  b.ReadSamples(out.data(), n);
  b.ReleaseFromFront(n);
  b.Unlock();
  return out;
}

}  // namespace

// ------------------------------------------------------------------ playback

TEST(WavePlaySink, PlaysAProcessorsOutputInOrderWithAtMostFiveBlocksQueued) {
  CVirtualAudioDevice::Options o;
  o.nCapacityFrames = 1024;
  auto dev = CVirtualAudioDevice::Create("sink", o);
  UseDevice use(dev->DeviceId());
  const int frames = 60000;
  fwtest::CGeneratorFeed feed(Format(2, 16, 8000), frames);
  CWavePlaySink sink;
  EXPECT_EQ(sink.IsOverflow(), 1);
  CSoundProcessor* p = CSoundProcessor::BeginThread();
  ASSERT_NE(p, nullptr);
  p->ConnectFeed(&feed);
  p->ConnectSink(&sink);
  ASSERT_TRUE(dev->IsOpen());
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  // Finished means the processor has handed over its last block, not that it was heard, so the
  // wait also asks for an empty queue. Without that the checks on GetPlayed and Played could run
  // early.
  ASSERT_TRUE(TurnUntil(*dev, 300, [&] { return p->m_bFinished && sink.GetQueued() == 0; }));
  EXPECT_EQ(sink.IsOverflow(), 1);
  EXPECT_EQ(sink.GetDelivered(), frames);
  EXPECT_EQ(sink.GetPlayed(), frames);
  EXPECT_LE(dev->MaxQueuedHeaders(), 5);
  // At least two blocks must have been queued at some time; a sink that waited for each block to
  // play out would pass the upper bound alone.
  EXPECT_GE(dev->MaxQueuedHeaders(), 2);
  EXPECT_EQ(AsShorts(dev->Played()), fwtest::Pattern(frames, 2));
  // The same format again keeps the device open.
  tWAVEFORMATEX f = Format(2, 16, 8000);
  sink.SetFormat(&f);
  EXPECT_EQ(dev->Opens(), 1);
  p->KillProcessor(true);
}

TEST(WavePlaySink, EightBitOutputIsConvertedFromTheProcessorsSixteenBits) {
  auto dev = CVirtualAudioDevice::Create("sink8");
  UseDevice use(dev->DeviceId());
  // Every byte value on the left, the reverse on the right.
  std::vector<unsigned char> in;
  for (int i = 0; i < 3000; ++i) {
    in.push_back(static_cast<unsigned char>(i));
    in.push_back(static_cast<unsigned char>(255 - i % 256));
  }
  CWaveBufferFeed feed;
  feed.m_Buffer.SetHeader(WAVEHEADERSTRUCT(Format(2, 8, 8000)));
  feed.m_Buffer.WriteSamples(in.data(), 3000);
  // Set before the start, so the processor finds 3000 frames and then the end instead of waiting
  // for more.
  feed.m_nEndOfStream = 1;
  CWavePlaySink sink;
  CSoundProcessor* p = CSoundProcessor::BeginThread();
  p->ConnectFeed(&feed);
  ASSERT_EQ(p->GetInputFormat().wBitsPerSample, 16);  // the processor works widened
  p->ConnectSink(&sink);
  EXPECT_EQ(dev->Format().wBitsPerSample, 8);
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  ASSERT_TRUE(TurnUntil(*dev, 500, [&] { return p->m_bFinished && sink.GetQueued() == 0; }));
  EXPECT_EQ(dev->Played(), in);
  p->KillProcessor(true);
}

namespace {
// State that WaveFilePlay hands back to the progress function through the user pointer. calls
// keeps counting over several plays, and a negative stopAfter never stops one.
struct PlayTest {
  CVirtualAudioDevice* dev;
  int calls = 0;
  double last = 0;
  int stopAfter = -1;
};
// WaveFilePlay runs on the test's own thread, so nothing else turns the clock while it plays: each
// progress call advances the device by 4096 frames. A nonzero return stops the play, so with
// stopAfter 25 the 25th call ends it.
int AdvanceOnProgress(double fraction, void* user) {
  auto* t = static_cast<PlayTest*>(user);
  t->calls++;
  t->last = fraction;
  t->dev->Advance(4096);
  return t->stopAfter >= 0 && t->calls >= t->stopAfter;
}
}  // namespace

TEST(WaveFilePlay, PlaysTheWholeRangeIncludingItsTail) {
  testsupport::TempDir dir;
  const std::string path = dir.File("in.wav");
  const std::vector<short> s = fwtest::Pattern(10000, 2);
  fwtest::WriteWave16(path, 2, s, 8000);
  struct Case {
    int start, end;
  };
  for (const Case c : {Case{-1, -1}, Case{1234, 5001}}) {
    auto dev = CVirtualAudioDevice::Create("file");
    UseDevice use(dev->DeviceId());
    PlayTest t{dev.get()};
    ASSERT_EQ(WaveFilePlay(path.c_str(), nullptr, c.start, c.end, &AdvanceOnProgress, &t, 0), 1);
    // -1 stands for the start or the end of the file, and end is exclusive: 1234 to 5001 is 3767
    // frames, or 7534 interleaved samples.
    const int from = c.start < 0 ? 0 : c.start, to = c.end < 0 ? 10000 : c.end;
    // Nothing was cut off: every frame of the range was heard.
    EXPECT_EQ(AsShorts(dev->Played()), std::vector<short>(s.begin() + 2 * from, s.begin() + 2 * to));
    EXPECT_EQ(t.last, 1.0);
  }
}

TEST(WaveFilePlay, FailuresReturnZeroAndEndlessLoopsEnd) {
  testsupport::MessageCapture messages;
  testsupport::TempDir dir;
  const std::string path = dir.File("in.wav");
  fwtest::WriteWave16(path, 1, fwtest::Pattern(20000, 1), 8000);

  CVirtualAudioDevice::Options refuse;
  refuse.nFailOpen = MMSYSERR_ALLOCATED;
  auto busy = CVirtualAudioDevice::Create("busy", refuse);
  {
    UseDevice use(busy->DeviceId());
    PlayTest t{busy.get()};
    EXPECT_EQ(WaveFilePlay(path.c_str(), nullptr, -1, -1, &AdvanceOnProgress, &t, 1), 0);
    EXPECT_TRUE(messages.Contains("virtual:busy")) << messages.Messages().size();
  }
  CVirtualAudioDevice::Options third;
  third.nFailWriteAt = 3;
  auto refusing = CVirtualAudioDevice::Create("refusing", third);
  {
    UseDevice use(refusing->DeviceId());
    PlayTest t{refusing.get()};
    EXPECT_EQ(WaveFilePlay(path.c_str(), nullptr, -1, -1, &AdvanceOnProgress, &t, 1), 0);
    // The third write is refused, so progress was reported for the first two alone.
    EXPECT_EQ(t.calls, 2);
  }
  EXPECT_EQ(WaveFilePlay(dir.File("missing.wav").c_str(), nullptr, -1, -1, nullptr, nullptr, 0), 0);

  // A loop ends: stopped by the progress function, over an empty range, or
  // without a progress function that could stop it (ALSA's null device
  // takes frames at once).
  auto looping = CVirtualAudioDevice::Create("loop");
  {
    UseDevice use(looping->DeviceId());
    PlayTest t{looping.get()};
    t.stopAfter = 25;  // 20000 frames are 10 chunks: the range repeats
    EXPECT_EQ(WaveFilePlay(path.c_str(), nullptr, -1, -1, &AdvanceOnProgress, &t, 1), 1);
    EXPECT_EQ(t.calls, 25);
    EXPECT_EQ(WaveFilePlay(path.c_str(), nullptr, 500, 500, &AdvanceOnProgress, &t, 1), 1);
    // The device is free again as soon as a play returns.
    t.stopAfter = 1;
    // calls was not reset and is already past 1, so the first progress call stops this play. The
    // device must be closed after an early stop too.
    EXPECT_EQ(WaveFilePlay(path.c_str(), nullptr, -1, -1, &AdvanceOnProgress, &t, 0), 1);
    EXPECT_FALSE(looping->IsOpen());
  }
  UseDevice null(AudioDeviceIdFromName("null"));
  EXPECT_EQ(WaveFilePlay(path.c_str(), nullptr, -1, -1, nullptr, nullptr, 1), 1);
}

// ----------------------------------------------------------------- recording

namespace {
// Capture source: left = frame number, right = its negation (mod 2^16).
void Counting(BYTE* p, int nBytes, std::int64_t frame) {
  auto* s = reinterpret_cast<short*>(p);
  for (int i = 0; i < nBytes / 4; ++i) {
    s[2 * i] = static_cast<short>(frame + i);
    s[2 * i + 1] = static_cast<short>(-(frame + i));
  }
}
// Checks that v, interleaved stereo, is the Counting pattern starting at frame from. The casts
// wrap both sides alike: frame 40000 reads -25536 on the left and 25536 on the right. An empty v
// passes.
bool Continues(const std::vector<short>& v, std::int64_t from) {
  for (size_t i = 0; i < v.size() / 2; ++i)
    if (v[2 * i] != static_cast<short>(from + i) || v[2 * i + 1] != static_cast<short>(-(from + i)))
      return false;
  return true;
}
// Owns a CWaveIn and its thread. The destructor asks the thread to quit and waits for it before
// deleting, since the object must outlive the thread that uses it. Tests declare this after
// UseDevice, so it is destroyed first.
struct WaveInThread {
  CWaveIn* p = CWaveIn::CreateNew();
  ~WaveInThread() {
    p->PostThreadMessage(WM_QUIT, 0, 0);
    p->WaitForEnd();
    delete p;
  }
};
// Wait callback that counts its calls and sets m_bAbort, which makes the waiting GetBuffer give up
// and return 0.
int AbortWait(CWaveIn* w, void* calls) {
  ++*static_cast<int*>(calls);
  w->m_bAbort = 1;
  return 0;
}
}  // namespace

TEST(WaveIn, QueuesEightBlocksAndGetBufferReadsAcrossThem) {
  CVirtualAudioDevice::Options o;
  o.nCapacityFrames = 40000;
  auto dev = CVirtualAudioDevice::Create("in", o);
  dev->SetSource(&Counting);
  UseDevice use(dev->DeviceId());
  WaveInThread w;
  ASSERT_EQ(w.p->OpenWaveDevice(Format(2, 16, 8000), false), 1);
  EXPECT_EQ(dev->QueuedHeaders(), 8);
  // 16384 bytes are 4096 frames of 4 bytes, so the eight queued blocks hold 32768 frames.
  EXPECT_EQ(w.p->GetBlockSize(), 16384);
  dev->Advance(8192);  // two blocks of 4096 frames
  EXPECT_EQ(w.p->DataInBuffers(), 8192);
  std::vector<short> a(2 * 3000), b(2 * 2000);
  ASSERT_EQ(w.p->GetBuffer(a.data(), 3000), 1);
  ASSERT_EQ(w.p->GetBuffer(b.data(), 2000), 1);  // 1096 of the first block, 904 of the second
  EXPECT_TRUE(Continues(a, 0));
  EXPECT_TRUE(Continues(b, 3000));
  EXPECT_EQ(w.p->DataInBuffers(), 3192);
  EXPECT_EQ(dev->QueuedHeaders(), 8);  // the first block was used up and a new one sent

  int calls = 0;
  w.p->SetWaitCallFunction(&AbortWait, &calls);
  std::vector<short> big(2 * 5000);
  // 5000 frames are more than the 3192 left and nothing turns the clock, so GetBuffer has to wait.
  // The callback aborts that wait on its first call.
  EXPECT_EQ(w.p->GetBuffer(big.data(), 5000), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w.p->GetBuffer(big.data(), 0), 0);
}

TEST(WaveIn, StallsLoseNoBlock) {
  testsupport::MessageCapture messages;
  CVirtualAudioDevice::Options o;
  // The stalls below add up to 160604 frames, which this capacity holds, so the device itself
  // cannot overrun and a gap in the data would come from CWaveIn.
  o.nCapacityFrames = 200000;
  auto dev = CVirtualAudioDevice::Create("jitter", o);
  dev->SetSource(&Counting);
  UseDevice use(dev->DeviceId());
  WaveInThread w;
  ASSERT_EQ(w.p->OpenWaveDevice(Format(2, 16, 8000), false), 1);
  // The reader stalls for up to ten blocks' worth, then reads in odd pieces.
  const int stalls[] = {4096, 40960, 1000, 12288, 40960, 333, 7, 40960, 20000};
  // 40960 frames are ten blocks while at most eight are queued, so the rest has to wait in the
  // device. read doubles as the frame number at which the next piece must start.
  std::int64_t produced = 0, read = 0;
  std::vector<short> piece;
  for (const int s : stalls) {
    dev->Advance(s);
    produced += s;
    for (int n : {1500, 7000, 13}) {
      // Never asks for more than is there: this thread also turns the clock, so a GetBuffer that
      // had to wait would be waiting for its own caller.
      const int k = std::min<int>(n, w.p->DataInBuffers());
      if (k == 0) continue;
      piece.assign(2 * k, 0);
      ASSERT_EQ(w.p->GetBuffer(piece.data(), k), 1);
      ASSERT_TRUE(Continues(piece, read)) << "at frame " << read;
      read += k;
    }
    EXPECT_LE(dev->QueuedHeaders(), 8);
  }
  // All but the block being filled comes back.
  for (int guard = 0; read < produced - 4096 && guard < 100000; ++guard) {
    const int k = w.p->DataInBuffers();
    if (k == 0) {
      dev->Advance(0);
      continue;
    }
    piece.assign(2 * k, 0);
    ASSERT_EQ(w.p->GetBuffer(piece.data(), k), 1);
    ASSERT_TRUE(Continues(piece, read)) << "at frame " << read;
    read += k;
  }
  EXPECT_GE(read, produced - 4096);
  EXPECT_EQ(dev->OverrunFrames(), 0);
  EXPECT_LE(dev->MaxQueuedHeaders(), 8);
  EXPECT_EQ(messages.Count(), 0u);  // nothing was lost: nothing to say
}

TEST(WaveIn, FramesTheDeviceLostAreSaidOncePerOpening) {
  testsupport::MessageCapture messages;
  CVirtualAudioDevice::Options o;
  o.nCapacityFrames = 1000;
  auto dev = CVirtualAudioDevice::Create("overrun", o);
  UseDevice use(dev->DeviceId());
  WaveInThread w;
  ASSERT_EQ(w.p->OpenWaveDevice(Format(2, 16, 8000), false), 1);
  std::vector<short> piece(2);
  // Each round offers 40 × 1000 = 40000 frames, while eight blocks and the device hold 32768 +
  // 1000 = 33768. Both rounds overrun, yet one message is expected, as the device was opened once.
  for (int i = 0; i < 2; ++i) {
    // More than eight blocks and the device's own buffer hold.
    for (int k = 0; k < 40; ++k) dev->Advance(1000);
    ASSERT_EQ(w.p->GetBuffer(piece.data(), 1), 1);
  }
  EXPECT_GT(dev->OverrunFrames(), 0);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_NE(messages.Messages()[0].text.find("input was lost"), std::string::npos);
}

TEST(WaveRecordFeed, FeedsAProcessorWidenedFromEightBitsUntilItBreaks) {
  CVirtualAudioDevice::Options o;
  o.nCapacityFrames = 400000;  // a slow worker loses nothing
  auto dev = CVirtualAudioDevice::Create("feed8", o);
  dev->SetSource([](BYTE* p, int n, std::int64_t frame) {
    // One byte is one frame here. 7 is odd, so the pattern takes all 256 values before it repeats:
    // frame 37 gives 259, stored as 3.
    for (int i = 0; i < n; ++i) p[i] = static_cast<BYTE>((frame + i) * 7);
  });
  UseDevice use(dev->DeviceId());
  CWaveRecordFeed feed;
  feed.SetFormat(Format(1, 8, 8000));
  EXPECT_EQ(dev->QueuedHeaders(), 8);
  CWaveBufferSink sink;
  CSoundProcessor* p = CSoundProcessor::BeginThread();
  p->ConnectFeed(&feed);
  p->ConnectSink(&sink);
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  std::vector<unsigned char> got;
  const size_t want = 200000;
  // The condition does the reading: it empties the sink each time it is asked and gathers the
  // bytes in got, which may end up longer than want.
  ASSERT_TRUE(TurnUntil(*dev, 2000, [&] {
    const auto more = Drain(sink);
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= want;
  }));
  EXPECT_FALSE(p->m_bFinished);  // no end of data, ever
  for (size_t i = 0; i < want; ++i) ASSERT_EQ(got[i], static_cast<BYTE>(i * 7)) << i;
  p->BreakProcessing();
  ASSERT_TRUE(TurnUntil(*dev, 0, [&] { return p->m_bFinished.load() != 0; }));
  p->KillProcessor(true);
  // Closed after the processor has been ended, so its thread is no longer reading from the feed.
  feed.CloseWaveDevice();
  EXPECT_FALSE(dev->IsOpen());
}

TEST(WaveRecordFeed, ADeviceThatGoesAwayEndsTheRunInsteadOfHangingIt) {
  testsupport::MessageCapture messages;
  auto dev = CVirtualAudioDevice::Create("feedgone");
  UseDevice use(dev->DeviceId());
  CWaveRecordFeed feed;
  feed.SetFormat(Format(2, 16, 8000));
  CWaveBufferSink sink;
  CSoundProcessor* p = CSoundProcessor::BeginThread();
  p->ConnectFeed(&feed);
  p->ConnectSink(&sink);
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  dev->Advance(5000);
  dev->InjectFailure();
  // No BreakProcessing here: the device failure alone must finish the run, and the step of 0
  // brings no new input.
  ASSERT_TRUE(TurnUntil(*dev, 0, [&] { return p->m_bFinished.load() != 0; }));
  EXPECT_TRUE(messages.Contains("gone away"));
  p->KillProcessor(true);
}

// --------------------------------------------------- ALSA's file plugins

TEST(AlsaDevices, APlaySinkWritesTheProcessorsOutputToAFile) {
  testsupport::TempDir dir;
  const std::string raw = dir.File("out.raw");
  UseDevice use(AudioDeviceIdFromName("file:" + raw));
  const int frames = 50000;
  fwtest::CGeneratorFeed feed(Format(2, 16, 44100), frames);
  CWavePlaySink sink;
  CSoundProcessor* p = CSoundProcessor::BeginThread();
  p->ConnectFeed(&feed);
  p->ConnectSink(&sink);
  ASSERT_TRUE(fwtest::RunToEnd(p));
  // Finishing the run can leave blocks queued, so playback is waited for and the device closed
  // before the file is read back.
  EXPECT_EQ(sink.WaitUntilPlayed(), 1);
  sink.CloseWaveDevice();
  p->KillProcessor(true);
  const auto bytes = testsupport::ReadBytes(raw);
  ASSERT_GE(bytes.size(), static_cast<size_t>(frames) * 4);
  std::vector<short> s(static_cast<size_t>(frames) * 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  EXPECT_EQ(s, fwtest::Pattern(frames, 2));
}

TEST(AlsaDevices, AnInfileRecordsIntoAProcessorExactly) {
  testsupport::TempDir dir;
  const std::string raw = dir.File("in.raw");
  const int frames = 30000;
  const std::vector<short> s = fwtest::Pattern(frames, 2);
  testsupport::WriteBytes(
      raw, std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                      reinterpret_cast<const unsigned char*>(s.data()) + s.size() * 2));
  UseDevice use(AudioDeviceIdFromName("infile:" + raw));
  CWaveRecordFeed feed;
  // The raw file has no header, so this format has to match how the samples were written:
  // interleaved 16-bit stereo.
  feed.SetFormat(Format(2, 16, 44100));
  CWaveBufferSink sink;
  CSoundProcessor* p = CSoundProcessor::BeginThread();
  p->ConnectFeed(&feed);
  p->ConnectSink(&sink);
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  std::vector<unsigned char> got;
  ASSERT_TRUE(fwtest::WaitFor([&] {
    const auto more = Drain(sink);
    got.insert(got.end(), more.begin(), more.end());
    return got.size() >= s.size() * 2;
  }));
  p->BreakProcessing();
  ASSERT_TRUE(fwtest::WaitFor([&] { return p->m_bFinished.load() != 0; }));
  p->KillProcessor(true);
  feed.CloseWaveDevice();
  std::vector<short> g(s.size());
  // Takes the first 120000 bytes; got may hold more, since the wait above ends at that size or
  // beyond.
  std::memcpy(g.data(), got.data(), g.size() * 2);
  EXPECT_EQ(g, s);
}
