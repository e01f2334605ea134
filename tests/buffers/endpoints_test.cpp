// Wave-file and in-memory endpoints: tail zeros, ranges, 8-bit files, sink
// skipping, full buffers, the buffer feed's stop and the buffer sink's stall.
#include "endpoints/WaveFileEndpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "endpoints/BufferEndpoints.h"
#include "framework/FrameworkTestFixtures.h"
#include "framework/SoundProcessor.h"
#include "storage/Buffer.h"
#include "support/TestSupport.h"

using namespace fwtest;

namespace {

// Exercises feeds and sinks in two ways. Some tests call InBufferEmpty or OutBufferFull directly
// with a hand-filled callback struct and a local buffer; others connect the endpoints to a live
// processor thread and let it run. DrainFeed serves the first way, playing the processor's part
// and gathering what a feed delivers until it reports end of data. Tests that begin a processor
// finish with End, which waits for the processor to go by way of the destruction counter. That
// counter is shared by the tests and is not reset between them.
std::atomic<int> g_destroyed{0};
class CEndpointProcessor : public CSoundProcessor {
  DECLARE_DYNCREATE(CEndpointProcessor)

 public:
  static CEndpointProcessor* Begin() { return BeginThreadOf<CEndpointProcessor>(); }
  // Counts the destruction that End waits for; the counter is atomic because a processor may be
  // destroyed on another thread.
  ~CEndpointProcessor() override { ++g_destroyed; }
};
IMPLEMENT_DYNCREATE(CEndpointProcessor, CSoundProcessor)

void End(CSoundProcessor* p) { EXPECT_TRUE(KillAndWaitGone(p, g_destroyed, g_destroyed)); }

// Calls a feed the way a processor does, with `in` as the processor's input
// buffer, emptying it after each call, until the feed reports end of data.
// Returns every frame delivered.
std::vector<short> DrainFeed(CFeed& feed, CWaveBuffer& in, int maxCalls = 1000) {
  std::vector<short> all;
  // Samples per frame of 16-bit data: a stereo block of 4 bytes gives 2.
  const int channels = in.GetBlockAlign() / 2;
  for (int call = 0; call < maxCalls; ++call) {
    SoundProcessorCallbackStruct ev;
    ev.pInBuffer = &in;
    // The cursor goes behind the frames already held, so that the feed appends.
    in.SetCurPos(in.GetDataInBuffer());
    feed.InBufferEmpty(&ev);
    const int n = in.GetDataInBuffer();
    std::vector<short> block(static_cast<size_t>(n * channels));
    // Back to the front, since the reading starts at the cursor.
    in.SetCurPos(0);
    in.ReadSamples(block.data(), n);
    in.ReleaseFromFront(n);
    all.insert(all.end(), block.begin(), block.end());
    // Tested only after the block is stored, because the call that reports the end may also
    // deliver the last frames.
    if (ev.bEndOfData) return all;
  }
  // Reached when maxCalls runs out, so a feed that never ends fails the test instead of hanging
  // it.
  ADD_FAILURE() << "no end of data";
  return all;
}

}  // namespace

TEST(WaveFileFeed, TailZerosFollowTheFileThenTheDataEnds) {
  testsupport::TempDir dir;
  const std::string path = dir.File("in.wav");
  const std::vector<short> input = Pattern(5000, 2);
  WriteWave16(path, 2, input);
  CWaveFileFeed feed(path.c_str());
  EXPECT_EQ(feed.GetFileSize(), 5000);
  EXPECT_EQ(feed.SetTailZeros(1000), 0);
  CWaveBuffer in(65536, RUNTIME_CLASS(CCyclicBuffer));
  in.SetHeader(WAVEHEADERSTRUCT(Format(2, 16)));
  const std::vector<short> got = DrainFeed(feed, in);
  // 5000 file frames and 1000 zero frames, two samples each: 12000 samples. The comparisons below
  // rely on this length, hence the ASSERT.
  ASSERT_EQ(got.size(), 2u * 6000);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + 2 * 5000, got.end(), [](short s) { return s == 0; }));
  // The count of delivered frames includes the tail zeros.
  EXPECT_EQ(feed.m_nDelivered, 6000);
}

TEST(WaveFileFeed, ARangeDeliversExactlyItsFrames) {
  testsupport::TempDir dir;
  const std::string path = dir.File("in.wav");
  const std::vector<short> input = Pattern(1000, 1);
  WriteWave16(path, 1, input);
  CWaveFileFeed feed(path.c_str());
  feed.SetRange(100, 200);
  EXPECT_EQ(feed.GetPosition(), 100);
  CWaveBuffer in(65536, RUNTIME_CLASS(CCyclicBuffer));
  in.SetHeader(WAVEHEADERSTRUCT(Format(1, 16)));
  const std::vector<short> got = DrainFeed(feed, in);
  // The end of the range is exclusive: frames 100 to 199, 100 in all.
  EXPECT_EQ(got, std::vector<short>(input.begin() + 100, input.begin() + 200));
}

// Loop mode: the range (or the whole file) comes round and round, seamless
// across refills that straddle its end, with no end of data; an empty range
// ends at once.
TEST(WaveFileFeed, LoopRepeatsTheRangeWithoutASeam) {
  testsupport::TempDir dir;
  const std::string path = dir.File("in.wav");
  const std::vector<short> input = Pattern(1000, 1);
  WriteWave16(path, 1, input);
  // The first range has 137 frames, no multiple of the refill size of 50, so refills cannot keep
  // meeting its end exactly. Negative bounds mean that SetRange is not called and the whole file
  // loops.
  struct {
    int start, end;
  } const ranges[] = {{100, 237}, {-1, -1}};
  for (const auto& r : ranges) {
    CWaveFileFeed feed(path.c_str());
    feed.m_nLoop = 1;
    feed.m_nRefillSize = 50;  // refills that end inside the range and past its end
    if (r.start >= 0) feed.SetRange(r.start, r.end);
    CWaveBuffer in(65536, RUNTIME_CLASS(CCyclicBuffer));
    in.SetHeader(WAVEHEADERSTRUCT(Format(1, 16)));
    // The expected loop: start 100 and length 137 for the first range, 0 and 1000 for the whole
    // file.
    const int from = std::max(r.start, 0), length = (r.end < 0 ? 1000 : r.end) - from;
    std::vector<short> got;
    // Collects at least five rounds. DrainFeed would not do here, as it waits for an end of data
    // that must not come.
    while (got.size() < static_cast<size_t>(5 * length)) {
      SoundProcessorCallbackStruct ev;
      ev.pInBuffer = &in;
      in.SetCurPos(in.GetDataInBuffer());
      feed.InBufferEmpty(&ev);
      ASSERT_FALSE(ev.bEndOfData) << r.start;
      const int n = in.GetDataInBuffer();
      // A call that delivers nothing would keep this loop running for ever.
      ASSERT_GT(n, 0) << r.start;
      std::vector<short> block(static_cast<size_t>(n));
      in.SetCurPos(0);
      in.ReadSamples(block.data(), n);
      in.ReleaseFromFront(n);
      got.insert(got.end(), block.begin(), block.end());
    }
    // The expected frame wraps at the length: in the first range, frame 137 must be input[100]
    // again.
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], input[from + static_cast<int>(i) % length]) << r.start << ": frame " << i;
  }
  CWaveFileFeed empty(path.c_str());
  empty.m_nLoop = 1;
  empty.SetRange(300, 300);
  CWaveBuffer in(65536, RUNTIME_CLASS(CCyclicBuffer));
  in.SetHeader(WAVEHEADERSTRUCT(Format(1, 16)));
  EXPECT_TRUE(DrainFeed(empty, in).empty());
}

TEST(WaveFileFeed, AFullInputBufferIsNoEndOfData) {
  testsupport::TempDir dir;
  const std::string path = dir.File("in.wav");
  WriteWave16(path, 1, Pattern(40000, 1));
  CWaveFileFeed feed(path.c_str());
  CWaveBuffer in(2000, RUNTIME_CLASS(CCyclicBuffer));  // 1000 mono frames
  in.SetHeader(WAVEHEADERSTRUCT(Format(1, 16)));
  const std::vector<short> filler(1000);
  in.WriteSamples(filler.data(), 1000);
  SoundProcessorCallbackStruct ev;
  ev.pInBuffer = &in;
  feed.InBufferEmpty(&ev);
  // Nothing fits, yet the file still has all its frames to give, so this must not look like the
  // end.
  EXPECT_FALSE(ev.bEndOfData);
  in.Clear();
  // With room for 1000 frames, 40000 take at least 40 calls, within the limit of 100. The full
  // count also shows that the call on the full buffer used up no frames.
  EXPECT_EQ(DrainFeed(feed, in, 100).size(), 40000u);
}

TEST(WaveFileFeed, AnEightBitFileIsDeliveredAsSixteenBitFrames) {
  testsupport::TempDir dir;
  const std::string path = dir.File("in8.wav");
  std::vector<unsigned char> bytes(3000);
  // 13 is odd, so the bytes run through all 256 values before they repeat.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 13);
  WriteWaveBytes(path, Format(2, 8, 8000), bytes.data(), bytes.size());

  CEndpointProcessor* p = CEndpointProcessor::Begin();
  CWaveFileFeed feed(path.c_str());
  ASSERT_EQ(feed.Connect(p), 1);
  tWAVEFORMATEX f{};
  EXPECT_EQ(feed.GetFormat(&f), 18);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.nAvgBytesPerSec, 8000u * 4);
  // The processor works on the converted 16-bit format, while the real input format still tells
  // the file's 8 bits.
  EXPECT_EQ(p->GetInputFormat().wBitsPerSample, 16);
  EXPECT_EQ(p->GetRealInputFormat().wBitsPerSample, 8);

  // The test sets no header on this buffer; DrainFeed takes the channel count from the format it
  // has after Connect.
  const std::vector<short> got = DrainFeed(feed, p->m_InBuffer);
  ASSERT_EQ(got.size(), bytes.size());
  // 8-bit wave samples are unsigned around 128: byte 0 becomes -32768, 128 becomes 0 and 255
  // becomes 32512.
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(got[i], (bytes[i] - 128) * 256) << i;
  End(p);
}

TEST(WaveFileSink, ASkipCountDropsTheFirstFramesOfOutput) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.wav");
  const std::vector<short> output = Pattern(1000, 2);
  WAVEHEADERSTRUCT hdr(Format(2, 16));
  {
    CWaveFileSink sink(path.c_str(), &hdr);
    sink.m_nSkip = 300;
    CWaveBuffer out(65536, RUNTIME_CLASS(CCyclicBuffer));
    out.SetHeader(hdr);
    // Five drains of 200 frames: the first one is skipped whole, the second in part.
    for (int k = 0; k < 5; ++k) {
      out.SetCurPos(out.GetDataInBuffer());
      out.WriteSamples(output.data() + 2 * 200 * k, 200);
      out.SetCurPos(0);
      SoundProcessorCallbackStruct ev;
      ev.pOutBuffer = &out;
      sink.OutBufferFull(&ev);
      EXPECT_FALSE(ev.bStop);
      // Skipped frames must be taken from the buffer too, or the output would stay full.
      EXPECT_EQ(out.GetDataInBuffer(), 0);
    }
    // The count runs down from 300 to 100 after the first drain and to 0 in the second, which
    // writes its other 100 frames; 700 reach the file.
    EXPECT_EQ(sink.m_nSkip, 0);
    sink.Close();
  }
  const WaveContent w = ReadWave(path);
  EXPECT_EQ(w.Samples16(), std::vector<short>(output.begin() + 2 * 300, output.end()));
}

TEST(WaveFileEndpoints, AnEightBitFileRendersBackToTheSameBytes) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in8.wav"), outPath = dir.File("out8.wav");
  // An odd length on purpose useful: RIFF pads an odd data chunk to an even size, and the pad byte
  // must not show up as a sample.
  std::vector<unsigned char> bytes(20001);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 31) % 256);
  WriteWaveBytes(in, Format(1, 8, 11025), bytes.data(), bytes.size());
  CEndpointProcessor* p = CEndpointProcessor::Begin();
  {
    CWaveFileFeed feed(in.c_str());
    // The sink gets the file's own header, so the output is written with 8 bits again.
    WAVEHEADERSTRUCT hdr = feed.GetInFile()->GetHeader(true);
    CWaveFileSink sink(outPath.c_str(), &hdr);
    ASSERT_EQ(feed.Connect(p), 1);
    ASSERT_EQ(sink.Connect(p), 1);
    ASSERT_TRUE(RunToEnd(p));
    sink.Close();
  }
  End(p);
  const WaveContent w = ReadWave(outPath);
  EXPECT_EQ(w.header.bitsPerSample, 8);
  EXPECT_EQ(w.header.sampleRate, 11025u);
  EXPECT_TRUE(w.data == bytes);
}

TEST(WaveBufferFeed, TheStopFlagEndsTheWaitingAtOnce) {
  CEndpointProcessor* p = CEndpointProcessor::Begin();
  CWaveBufferFeed feed;
  feed.m_Buffer.SetHeader(WAVEHEADERSTRUCT(Format(1, 16)));
  ASSERT_EQ(feed.Connect(p), 1);
  const std::vector<short> some = Pattern(100, 1);
  feed.m_Buffer.WriteSamples(some.data(), 100);

  std::atomic<bool> returned{false};
  SoundProcessorCallbackStruct ev;
  ev.pProcessor = p;
  ev.pInBuffer = &p->m_InBuffer;
  // The call blocks while the feed waits for more frames, so it needs a thread of its own.
  std::thread worker([&] {
    feed.InBufferEmpty(&ev);  // wants 8192 frames, has 100
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned);
  feed.m_nStop = 1;
  EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 5000));
  // The join comes before the checks, since the worker writes both ev and the input buffer.
  worker.join();
  // The 100 frames at hand are still delivered, and a stop is not reported as end of data.
  EXPECT_EQ(p->m_InBuffer.GetDataInBuffer(), 100);
  EXPECT_FALSE(ev.bEndOfData);
  End(p);
}

TEST(WaveBufferSink, ASinkThatIsNotDrainedStallsTheRunWithoutLosingFrames) {
  CEndpointProcessor* p = CEndpointProcessor::Begin();
  // More than the two buffers hold together (65536 frames), so the run cannot finish until the
  // sink is drained.
  CGeneratorFeed feed(Format(1, 16), 100000);
  CWaveBufferSink sink;
  ASSERT_EQ(feed.Connect(p), 1);
  ASSERT_EQ(sink.Connect(p), 1);
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  // Both the output buffer and the sink's hold 32768 frames: the run stops
  // with the two full and the rest of the input unread.
  ASSERT_TRUE(WaitFor([&] { return sink.m_Buffer.GetFreeBufSpace() == 0; }));
  // Gives the run time to fill the output buffer behind the full sink, and to go wrong if it would
  // drop frames or finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(p->m_bFinished);
  EXPECT_EQ(p->m_OutBuffer.GetFreeBufSpace(), 0);
  EXPECT_LT(feed.m_nMade, 100000);

  std::vector<unsigned char> out;
  // The condition itself does the draining: each poll makes room in the sink, which lets the run
  // go on.
  ASSERT_TRUE(WaitFor([&] {
    PullFromSink(sink, out);
    return p->m_bFinished.load() != 0;
  }));
  // Frames may have arrived between the last pull and the reading of the finished flag.
  PullFromSink(sink, out);
  ASSERT_EQ(out.size(), 2u * 100000);
  const auto* s = reinterpret_cast<const short*>(out.data());
  int wrong = 0;
  for (int i = 0; i < 100000; ++i) wrong += s[i] != PatternSample(i, 0);
  EXPECT_EQ(wrong, 0);
  End(p);
}
