// The external-file adapter in buffer mode: missing callbacks, mono streams,
// stereo channel pairing, and the connection to a processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/ExternalFile.h"
#include "framework/FrameworkTestFixtures.h"
#include "framework/SoundProcessor.h"

using namespace fwtest;

namespace {

// An interleaved 16-bit stream behind the callbacks: reads from a position,
// writes append.
struct FakeStream {
  // One frame is this many shorts; Frames, Read and Write scale by it, so it has to be set before
  // the stream is used.
  int channels = 2;
  std::vector<short> in;
  // Counted in frames, not shorts. Read and Seek keep it between 0 and Frames().
  int pos = 0;
  std::vector<short> out;
  int writes = 0;

  // Integer division drops an incomplete last frame: five shorts in stereo give 2.
  int Frames() const { return static_cast<int>(in.size()) / channels; }

  static FakeStream& Of(void* o) { return *static_cast<FakeStream*>(o); }
  // Cuts the request to the frames that remain, so 200 asked at position 200 of 300 gives 100, and
  // at the end gives 0. The lower bound of 0 also covers a negative count.
  static int Read(void* data, int n, void* o) {
    FakeStream& s = Of(o);
    const int got = std::max(0, std::min(n, s.Frames() - s.pos));
    std::memcpy(data, s.in.data() + static_cast<size_t>(s.pos * s.channels),
                sizeof(short) * static_cast<size_t>(got * s.channels));
    s.pos += got;
    return got;
  }
  // Accepts the full count each time, so a short count seen by a test cannot come from here.
  static int Write(void* data, int n, void* o) {
    FakeStream& s = Of(o);
    const short* p = static_cast<const short*>(data);
    s.out.insert(s.out.end(), p, p + static_cast<size_t>(n * s.channels));
    s.writes++;
    return n;
  }
  // Origin 0 is absolute; any other origin moves relative to the current position, and the result
  // is clamped to the stream.
  static void Seek(int p, int origin, void* o) {
    FakeStream& s = Of(o);
    s.pos = std::clamp(origin == 0 ? p : s.pos + p, 0, s.Frames());
  }
  static int Tell(void* o) { return Of(o).pos; }
  static void Header(WAVEHEADERSTRUCT* h, void* o) { *h = WAVEHEADERSTRUCT(Format(Of(o).channels, 16)); }

  // Stores a raw pointer to this stream, which the static callbacks get back as their last
  // argument. The stream must therefore stay in place while the adapter is in use; the tests
  // declare it before the adapters, so it is destroyed after them.
  void Attach(CExternalFile& f) {
    f.m_bConnected = 1;
    f.m_pOwner = this;
    f.m_pfnRead = &Read;
    f.m_pfnWrite = &Write;
    f.m_pfnSeekIn = &Seek;
    f.m_pfnTellIn = &Tell;
    f.m_pfnGetInHeader = &Header;
  }
};

// Takes its start and count in frames and works for two channels only: channel 1 from frame 100
// begins at index 2 * 100 + 1 = 201. There is no bounds check, so callers make sure the data is
// long enough.
std::vector<short> Channel(const std::vector<short>& interleaved, int channel, int from, int count) {
  std::vector<short> v;
  for (int i = from; i < from + count; ++i) v.push_back(interleaved[static_cast<size_t>(2 * i + channel)]);
  return v;
}

// Atomic, so that a test can poll the count while the destructor runs on another thread.
std::atomic<int> g_destroyed{0};
class CExtCountedProcessor : public CSoundProcessor {
  DECLARE_DYNCREATE(CExtCountedProcessor)

 public:
  static CExtCountedProcessor* Begin() { return BeginThreadOf<CExtCountedProcessor>(); }
  ~CExtCountedProcessor() override { ++g_destroyed; }
};
IMPLEMENT_DYNCREATE(CExtCountedProcessor, CSoundProcessor)

}  // namespace

TEST(ExternalFile, BufferModeWithoutCallbacksReadsNothingAndTellsMinusOne) {
  CExternalFile f;
  EXPECT_EQ(f.UseFile(), 1);
  // Setting the flag by hand switches the adapter from file mode to buffer mode while no callback
  // is set, which is the state the calls below have to cope with.
  f.m_bConnected = 1;
  EXPECT_EQ(f.UseFile(), 0);
  EXPECT_EQ(f.UseBuffer(), 1);
  // Eight shorts are 16 bytes: room for 4 stereo frames of 16 bits or 2 stereo frames of floats.
  short data[8] = {};
  EXPECT_EQ(f.ReadInFile(data, 4), 0);
  EXPECT_EQ(f.WriteOutFile(data, 4), 0);
  EXPECT_EQ(f.ReadInFileFloat(data, 2), 0);
  EXPECT_EQ(f.WriteOutFileFloat(data, 2), 0);
  EXPECT_EQ(f.TellInFile(), -1);
  EXPECT_EQ(f.TellOutFile(), -1);
  f.SeekInFile(5, 0);
  f.SeekOutFile(5, 0);
  WAVEHEADERSTRUCT h;
  // An unusual count, so that a header filled with ordinary values would be noticed.
  h.channels = 7;
  f.GetInHeader(&h);
  EXPECT_EQ(h.channels, 7);  // left alone
}

TEST(ExternalFile, MonoStreamsAreReadAndWrittenAsTheyAre) {
  FakeStream s;
  s.channels = 1;
  s.in = Pattern(300, 1);
  CExternalFile f;
  s.Attach(f);
  std::vector<short> a(200);
  EXPECT_EQ(f.ReadInFileStereo(a.data(), 200, 1), 200);  // the channel does not matter
  // Continues at frame 200 although another channel is named; stereo pairing would have handed
  // channel 0 its own first frames. Only 300 - 200 = 100 frames are left, so the second half of
  // the block keeps older samples.
  EXPECT_EQ(f.ReadInFileStereo(a.data() + 0, 200, 0), 100);
  EXPECT_EQ(a[0], PatternSample(200, 0));
  EXPECT_EQ(s.pos, 300);
  std::vector<short> w = Pattern(50, 1);
  EXPECT_EQ(f.WriteOutFileStereo(w.data(), 50, 0), 50);
  EXPECT_EQ(s.out, w);
}

TEST(ExternalFile, StereoWritesPairTheChannelsAndHoldTheOneAhead) {
  FakeStream s;
  CExternalFile left, right;
  s.Attach(left);
  s.Attach(right);
  // Both adapters must share one context, since the samples waiting for one channel are found
  // there by the other.
  auto ctx = std::make_shared<CStereoPairContext>();
  left.SetPairContext(ctx);
  right.SetPairContext(ctx);

  std::vector<short> l(100), r(100);
  // The channels have opposite signs, so a swapped or mixed sample cannot pass for a right one.
  for (int i = 0; i < 100; ++i) {
    l[static_cast<size_t>(i)] = static_cast<short>(1000 + i);
    r[static_cast<size_t>(i)] = static_cast<short>(-1000 - i);
  }
  EXPECT_EQ(left.WriteOutFileStereo(l.data(), 100, 0), 100);
  EXPECT_TRUE(s.out.empty());
  // The 60 right frames pair with the first 60 left ones, which sends 120 shorts to the stream and
  // leaves 100 - 60 = 40 left frames waiting.
  EXPECT_EQ(right.WriteOutFileStereo(r.data(), 60, 1), 60);
  EXPECT_EQ(s.out.size(), 2u * 60);
  EXPECT_EQ(ctx->m_nWriteBufferFilled[0], 40);
  EXPECT_EQ(ctx->m_nWriteBufferFilled[1], 0);
  EXPECT_EQ(right.WriteOutFileStereo(r.data() + 60, 40, 1), 40);
  EXPECT_EQ(ctx->m_nWriteBufferFilled[0], 0);
  EXPECT_EQ(ctx->m_nWriteBufferFilled[1], 0);
  // Fatal on failure, because Channel would index past the end of a shorter output.
  ASSERT_EQ(s.out.size(), 2u * 100);
  EXPECT_EQ(Channel(s.out, 0, 0, 100), l);
  EXPECT_EQ(Channel(s.out, 1, 0, 100), r);
}

TEST(ExternalFile, AChannelFarAheadGrowsThePairingBuffer) {
  FakeStream s;
  CExternalFile left, right;
  s.Attach(left);
  s.Attach(right);
  auto ctx = std::make_shared<CStereoPairContext>();
  left.SetPairContext(ctx);
  right.SetPairContext(ctx);
  const std::vector<short> both = Pattern(30000, 2);  // more than the 16384 frames it starts with
  const std::vector<short> l = Channel(both, 0, 0, 30000), r = Channel(both, 1, 0, 30000);
  EXPECT_EQ(left.WriteOutFileStereo(const_cast<short*>(l.data()), 10000, 0), 10000);
  // This write passes the starting size while 10000 frames are already waiting. The final
  // comparison shows whether growing kept them in place.
  EXPECT_EQ(left.WriteOutFileStereo(const_cast<short*>(l.data()) + 10000, 20000, 0), 20000);
  EXPECT_EQ(ctx->m_nWriteBufferFilled[0], 30000);
  EXPECT_GE(ctx->m_nWriteBufferSize, 30000);
  EXPECT_EQ(right.WriteOutFileStereo(const_cast<short*>(r.data()), 30000, 1), 30000);
  EXPECT_EQ(s.out, both);
}

TEST(ExternalFile, StereoReadsGiveEachChannelItsFramesInEitherOrder) {
  for (const bool leftFirst : {true, false}) {
    SCOPED_TRACE(leftFirst ? "left first" : "right first");
    FakeStream s;
    s.in = Pattern(1000, 2);
    CExternalFile left, right;
    s.Attach(left);
    s.Attach(right);
    auto ctx = std::make_shared<CStereoPairContext>();
    left.SetPairContext(ctx);
    right.SetPairContext(ctx);
    std::vector<short> l(100), r(100);
    for (int round = 0; round < 2; ++round) {
      if (leftFirst) {
        EXPECT_EQ(left.ReadInFileStereo(l.data(), 100, 0), 100);
        EXPECT_EQ(right.ReadInFileStereo(r.data(), 100, 1), 100);
      } else {
        EXPECT_EQ(right.ReadInFileStereo(r.data(), 100, 1), 100);
        EXPECT_EQ(left.ReadInFileStereo(l.data(), 100, 0), 100);
      }
      EXPECT_EQ(l, Channel(s.in, 0, 100 * round, 100));
      EXPECT_EQ(r, Channel(s.in, 1, 100 * round, 100));
      // A pair of reads moves the stream by 100 frames once, not once per channel: 100 after the
      // first round, 200 after the second.
      EXPECT_EQ(s.pos, 100 * (round + 1));
      EXPECT_EQ(ctx->m_nReadOffsetL, 0);
    }
  }
}

TEST(ExternalFile, ConnectedToAProcessorItReadsAndWritesThroughItsBuffers) {
  CExtCountedProcessor* p = CExtCountedProcessor::Begin();
  CGeneratorFeed feed(Format(2, 16), 3000);
  ASSERT_EQ(feed.Connect(p), 1);
  CExternalFile f;
  p->ConnectExternalFile(&f);
  EXPECT_EQ(f.UseBuffer(), 1);
  EXPECT_EQ(f.m_pLock, &p->m_lockProcess);
  WAVEHEADERSTRUCT h;
  f.GetInHeader(&h);
  EXPECT_EQ(h.channels, 2);

  std::vector<short> block(2 * 2000);
  EXPECT_EQ(f.ReadInFile(block.data(), 2000), 2000);
  // The right sample of the last frame sits at index 3999, the end of the block.
  EXPECT_EQ(block[2 * 1999 + 1], PatternSample(1999, 1));
  EXPECT_EQ(f.TellInFile(), 2000);
  EXPECT_EQ(f.WriteOutFile(block.data(), 2000), 2000);
  EXPECT_EQ(f.TellOutFile(), 2000);
  // Only 3000 - 2000 = 1000 frames remain. A short read that still finds something must not break
  // the processor.
  EXPECT_EQ(f.ReadInFile(block.data(), 2000), 1000);
  EXPECT_FALSE(p->m_bBreak);
  // A read that finds nothing at the end of the input stops the processor.
  EXPECT_EQ(f.ReadInFile(block.data(), 2000), 0);
  EXPECT_TRUE(p->m_bBreak);

  // Taken before the kill, so that the destructor shows as an increase. The feed and the adapter
  // are still in scope while the processor goes away.
  const int before = g_destroyed;
  EXPECT_TRUE(KillAndWaitGone(p, g_destroyed, before));
}
