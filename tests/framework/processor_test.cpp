// The processor base: runs from feed to sink, formats, break, failure,
// look-back, kill, holds, and the processors with special inputs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "endpoints/BufferEndpoints.h"
#include "endpoints/WaveFileEndpoints.h"
#include "framework/FrameworkTestFixtures.h"
#include "framework/SoundProcessor.h"
#include "platform/core/Exception.h"
#include "runner/SpecialProcessors.h"
#include "support/TestSupport.h"

using namespace fwtest;

namespace {

// Shared by the counted classes below and bumped from their destructors. Tests note the value
// before a kill and wait for a larger one, so the absolute count does not matter.
std::atomic<int> g_destroyed{0};
std::atomic<bool> g_leftStartProcessing{false};

// The base pass-through, with a destructor the tests can observe.
class CCountedProcessor : public CSoundProcessor {
  DECLARE_DYNCREATE(CCountedProcessor)

 public:
  static CCountedProcessor* Begin() { return BeginThreadOf<CCountedProcessor>(); }
  ~CCountedProcessor() override { ++g_destroyed; }
};
IMPLEMENT_DYNCREATE(CCountedProcessor, CSoundProcessor)

// Stays in its run until broken, then lingers a little before leaving.
class CSlowToLeaveProcessor : public CCountedProcessor {
  DECLARE_DYNCREATE(CSlowToLeaveProcessor)

 public:
  static CSlowToLeaveProcessor* Begin() { return BeginThreadOf<CSlowToLeaveProcessor>(); }
  // Ignores feed and sink and leaves only on a break. The flag is set 50 ms after the break is
  // seen, so a kill that did not wait for the run would return with the flag still false.
  int StartProcessing() override {
    while (!m_bBreak) Sleep(1);
    Sleep(50);
    g_leftStartProcessing = true;
    return 0;
  }
};
IMPLEMENT_DYNCREATE(CSlowToLeaveProcessor, CCountedProcessor)

class CDoubleFeedCounted : public CDoubleFeedSoundProcessor {
  DECLARE_DYNCREATE(CDoubleFeedCounted)

 public:
  static CDoubleFeedCounted* Begin() { return BeginThreadOf<CDoubleFeedCounted>(); }
  // Bumps the same counter as the other counted classes, so End works for this one as well.
  ~CDoubleFeedCounted() override { ++g_destroyed; }
};
IMPLEMENT_DYNCREATE(CDoubleFeedCounted, CDoubleFeedSoundProcessor)

class CFileOnlyCounted : public CFileOnlySoundProcessor {
  DECLARE_DYNCREATE(CFileOnlyCounted)

 public:
  static CFileOnlyCounted* Begin() { return BeginThreadOf<CFileOnlyCounted>(); }
  ~CFileOnlyCounted() override { ++g_destroyed; }
};
IMPLEMENT_DYNCREATE(CFileOnlyCounted, CFileOnlySoundProcessor)

// A feed that fails as soon as it is asked for frames.
class CThrowingFeed : public CGeneratorFeed {
 public:
  using CGeneratorFeed::CGeneratorFeed;
  // Does not call the base version, so there is no hold wait and no call count; the first request
  // for frames already ends in the exception.
  int InBufferEmpty(void*) override {
    throw CFileException(CFileException::hardIO, -1, "in.wav", "read failed");
  }
};

// Ends a processor and waits until it is gone.
void End(CSoundProcessor* p) {
  // Read before the kill. If the destructor ran first, the wait would look for one more
  // destruction and run into its timeout.
  const int before = g_destroyed;
  ASSERT_TRUE(KillAndWaitGone(p, g_destroyed, before));
}

void SetFeedFormat(CWaveBufferFeed& feed, const tWAVEFORMATEX& f) {
  // A buffer feed has no file to take a format from, so this has to come before Connect, where the
  // processor asks for it.
  feed.m_Buffer.SetHeader(WAVEHEADERSTRUCT(f));
}

// Pushes `input` through a running processor from a buffer feed to a buffer
// sink, the host filling and draining as the buffers allow, and returns what
// arrived once the run has ended by itself.
std::vector<unsigned char> Stream(CSoundProcessor* p, CWaveBufferFeed& feed, CWaveBufferSink& sink,
                                  const std::vector<unsigned char>& input, int frameBytes) {
  std::vector<unsigned char> out;
  // Started while the feed is still empty, so the run has to wait for frames instead of taking an
  // empty buffer for the end of the data.
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  const int frames = static_cast<int>(input.size()) / frameBytes;
  int pushed = 0;
  // Bounds the filling if the run stalls. The frames that are then missing show up in the caller's
  // comparison.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pushed < frames && std::chrono::steady_clock::now() < end) {
    // Bursts of uneven size, so that the feed sees its buffer fill in steps.
    const int burst = std::min(frames - pushed, 777 + pushed % 1000);
    feed.m_Buffer.Lock();
    // Moves to the end of the data so that the write appends. WriteSamples returns how many frames
    // it took, and the rest of a burst is offered again on the next pass.
    feed.m_Buffer.SetCurPos(feed.m_Buffer.GetDataInBuffer());
    pushed += feed.m_Buffer.WriteSamples(input.data() + static_cast<size_t>(pushed) * frameBytes, burst);
    feed.m_Buffer.Unlock();
    // Drained in the same loop as the filling: a full sink would hold up the processor, the feed
    // would stay full, and nothing more could be pushed.
    PullFromSink(sink, out);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Set after the last push, since the run may end as soon as the feed is empty and this flag is
  // set.
  feed.m_nEndOfStream = 1;
  EXPECT_TRUE(WaitFor([&] {
    PullFromSink(sink, out);
    return p->m_bFinished.load() != 0;
  }));
  // Frames may arrive between the last pull and the moment the finished flag is seen, so the sink
  // is emptied once more.
  PullFromSink(sink, out);
  return out;
}

// Gives the samples in the memory order of the machine, for comparison with what PullFromSink
// collects.
std::vector<unsigned char> Bytes(const std::vector<short>& s) {
  std::vector<unsigned char> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

}  // namespace

TEST(SoundProcessorRun, PassThroughDeliversEveryFrameIncludingTheLastPartialBlock) {
  CCountedProcessor* p = CCountedProcessor::Begin();
  ASSERT_NE(p, nullptr);
  CWaveBufferFeed feed;
  CWaveBufferSink sink;
  SetFeedFormat(feed, Format(2, 16));
  ASSERT_EQ(feed.Connect(p), 1);
  ASSERT_EQ(sink.Connect(p), 1);
  // 40 000 frames: more than any buffer holds, and not a whole number of
  // the 1024-frame steps of the base loop.
  const std::vector<unsigned char> input = Bytes(Pattern(40000, 2));
  // 39 steps of 1024 frames make 39936, which leaves a last block of 64. A frame has 4 bytes, two
  // channels of 16 bits.
  const std::vector<unsigned char> out = Stream(p, feed, sink, input, 4);
  EXPECT_EQ(out.size(), input.size());
  EXPECT_TRUE(out == input);
  EXPECT_FALSE(p->m_bFailed);
  // The processor ends before feed and sink leave the scope, because it is still connected to
  // both.
  End(p);
}

TEST(SoundProcessorRun, EightBitInputIsWidenedForTheWorkAndNarrowedForTheSink) {
  CCountedProcessor* p = CCountedProcessor::Begin();
  CWaveBufferFeed feed;
  CWaveBufferSink sink;
  SetFeedFormat(feed, Format(1, 8, 22050));
  ASSERT_EQ(feed.Connect(p), 1);
  ASSERT_EQ(sink.Connect(p), 1);

  // Two views of one input: GetInputFormat gives the 16-bit form the processor works in,
  // GetRealInputFormat the form the feed delivers. The rate is the same in both.
  const tWAVEFORMATEX work = p->GetInputFormat();
  EXPECT_EQ(work.wBitsPerSample, 16);
  EXPECT_EQ(work.nBlockAlign, 2);
  EXPECT_EQ(work.nSamplesPerSec, 22050u);
  const tWAVEFORMATEX real = p->GetRealInputFormat();
  EXPECT_EQ(real.wBitsPerSample, 8);
  EXPECT_EQ(real.nBlockAlign, 1);
  EXPECT_EQ(p->GetOutputFormat().wBitsPerSample, 16);
  // The sink is told the real output format.
  EXPECT_EQ(sink.m_Buffer.GetHeader().bitsPerSample, 8);
  EXPECT_EQ(sink.m_Buffer.GetBlockAlign(), 1);

  std::vector<unsigned char> input(5000);
  // As 7 and 256 have no common factor, 256 samples in a row take each byte value once. The 5000
  // samples thus send every 8-bit value through widening and narrowing, which must return it
  // exactly.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>((i * 7) % 256);
  const std::vector<unsigned char> out = Stream(p, feed, sink, input, 1);
  EXPECT_TRUE(out == input);
  End(p);
}

TEST(SoundProcessorRun, BreakEndsTheRunAndDrainsOnlyWhenAsked) {
  for (const bool drainAfterBreak : {false, true}) {
    SCOPED_TRACE(drainAfterBreak);
    CCountedProcessor* p = CCountedProcessor::Begin();
    CWaveBufferFeed feed;
    CWaveBufferSink sink;
    SetFeedFormat(feed, Format(1, 16));
    feed.m_nRefillSize = 2048;  // one refill per step of the base loop (2048 mono frames)
    ASSERT_EQ(feed.Connect(p), 1);
    ASSERT_EQ(sink.Connect(p), 1);
    p->m_bDrainAfterBreak = drainAfterBreak;
    const std::vector<short> input = Pattern(3000, 1);
    // One refill takes 2048 of the 3000 frames. The 952 left are less than a refill and the end of
    // the stream is not set, so the second step waits inside the feed.
    feed.m_Buffer.WriteSamples(input.data(), 3000);

    p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    // The first step is written; the second waits in the feed for more.
    ASSERT_TRUE(WaitFor([&] { return p->m_OutBuffer.GetDataInBuffer() == 2048; }));
    // The first step is still in the processor's output buffer. What happens to it after the break
    // is what the two passes of the loop compare.
    EXPECT_EQ(sink.m_Buffer.GetDataInBuffer(), 0);
    // The run is blocked in the feed at this point, so the break has to end that wait too.
    p->BreakProcessing();
    ASSERT_TRUE(WaitFor([&] { return p->m_bFinished.load() != 0; }));
    EXPECT_FALSE(p->m_bRunning);
    // A break is an ordinary end of the run and must not be reported as a failure.
    EXPECT_FALSE(p->m_bFailed);

    std::vector<unsigned char> out;
    PullFromSink(sink, out);
    if (drainAfterBreak) {
      // 2048 frames of 2 bytes. The 952 frames that were waiting in the feed are not delivered
      // even when draining.
      ASSERT_EQ(out.size(), 2048u * 2);
      EXPECT_EQ(std::memcmp(out.data(), input.data(), out.size()), 0);
    } else {
      EXPECT_TRUE(out.empty());
    }
    End(p);
  }
}

TEST(SoundProcessorRun, AFeedThatThrowsFailsTheRunAndTheNextRunStartsClean) {
  CCountedProcessor* p = CCountedProcessor::Begin();
  CThrowingFeed bad(Format(2, 16), 1000);
  CGeneratorFeed good(Format(2, 16), 1000);
  CWaveBufferSink sink;
  ASSERT_EQ(bad.Connect(p), 1);
  ASSERT_EQ(sink.Connect(p), 1);
  // An exception in the feed still has to set the finished flag, or this wait would time out.
  ASSERT_TRUE(RunToEnd(p));
  EXPECT_TRUE(p->m_bFailed);
  EXPECT_TRUE(p->m_bBreak);
  EXPECT_TRUE(p->m_bInputEnded);
  EXPECT_FALSE(p->m_bRunning);

  // The thread survived; a run with a working feed succeeds.
  p->SwitchFeed(&good);
  // The failed run left the break and input-ended flags set, as checked above. The next run has to
  // begin without them, or it would stop before reading.
  p->Restart();
  ASSERT_TRUE(RunToEnd(p));
  EXPECT_FALSE(p->m_bFailed);
  std::vector<unsigned char> out;
  // Nothing drained the sink during the run; 1000 frames fit into its buffer, so they are all
  // there at the end.
  PullFromSink(sink, out);
  EXPECT_TRUE(out == Bytes(Pattern(1000, 2)));
  End(p);
}

TEST(SoundProcessorRun, KillWhileRunningReturnsAfterTheRunLeftAndTheObjectGoes) {
  // The flag is global, so a value left by an earlier run of this test would make the check below
  // meaningless.
  g_leftStartProcessing = false;
  CSlowToLeaveProcessor* p = CSlowToLeaveProcessor::Begin();
  CGeneratorFeed feed(Format(1, 16), 100);
  ASSERT_EQ(feed.Connect(p), 1);
  p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
  // Waits until StartProcessing is really under way, so that the kill meets a running processor
  // and not a start message still in the queue.
  ASSERT_TRUE(WaitFor([&] { return p->m_bRunning.load() != 0; }));
  const int before = g_destroyed;
  p->KillProcessor(true);
  // Checked without a wait: KillProcessor(true) may return only after the run has left. The object
  // itself may go a little later, so that is waited for.
  EXPECT_TRUE(g_leftStartProcessing);
  EXPECT_TRUE(WaitFor([&] { return g_destroyed > before; }));
}

TEST(SoundProcessorFormat, AFeedWithoutAWaveFormatIsRefusedAndTheFormatKept) {
  CCountedProcessor* p = CCountedProcessor::Begin();
  // Sets a known format first, so that a refusal that reset or half changed it would show.
  ASSERT_EQ(p->SetInputFormat(Format(2, 16, 48000), true), 1);
  CFeed formatless;
  EXPECT_EQ(p->ConnectFeed(&formatless), 0);
  const tWAVEFORMATEX f = p->GetInputFormat();
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 48000u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_TRUE(p->m_bShowMessages);
  End(p);
}

// Reads through the processor's own ReadSamples on the test thread (the
// worker is idle), so that the input buffer can be inspected between reads.
TEST(SoundProcessorRead, KeepsTheLastReadFramesAsLookBackAndReportsFeedPositions) {
  CCountedProcessor* p = CCountedProcessor::Begin();
  CGeneratorFeed feed(Format(1, 16), 40000);  // the buffer holds 32768 mono frames
  ASSERT_EQ(feed.Connect(p), 1);
  // Asks for half of the 32768-frame buffer to stay behind the read position.
  p->m_nKeepSamples = 16384;

  std::vector<short> block(1000);
  std::int64_t pos = -1;
  int read = 0;
  // Compares the position before adding to the count, since ReadSamples reports where the block's
  // first frame lies in the feed. Wrong samples are counted so that a bad block gives one message
  // and not a thousand.
  auto readBlock = [&] {
    const int n = p->ReadSamples(block.data(), 1000, &pos);
    EXPECT_EQ(pos, read);  // also for blocks met across a refill (every 8192 frames)
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += block[static_cast<size_t>(i)] != PatternSample(read + i, 0);
    EXPECT_EQ(wrong, 0) << "block at " << read;
    read += n;
    return n;
  };
  ASSERT_EQ(readBlock(), 1000);
  EXPECT_EQ(p->m_InBuffer.GetCurPos(), 1000);  // fewer than 16384 read: all kept
  while (read < 20000) ASSERT_EQ(readBlock(), 1000);
  EXPECT_EQ(p->m_InBuffer.GetCurPos(), 16384);
  // Older frames have been released, so the buffer now begins at frame 20000 - 16384 = 3616.
  EXPECT_EQ(p->m_InBuffer.GetAbsoluteBufferStart(), 20000 - 16384);
  short oldest = 0;
  p->m_InBuffer.SetCurPos(0);
  p->m_InBuffer.ReadSamples(&oldest, 1);
  // Puts the read position back after the look at the oldest frame; the next ReadSamples would
  // otherwise go on from frame 1 of the buffer.
  p->m_InBuffer.SetCurPos(16384);
  EXPECT_EQ(oldest, PatternSample(20000 - 16384, 0));
  EXPECT_EQ(p->m_nSamplesRead, 20000);

  // After the end of the input nothing more is held back.
  while (readBlock() == 1000) {
  }
  // The 20000 frames left are 20 full blocks, then a read of 0 ends the loop. The position check
  // in readBlock holds for that empty read too.
  EXPECT_EQ(read, 40000);
  EXPECT_TRUE(p->m_bInputEnded);
  const int held = p->m_InBuffer.GetCurPos();
  // A read past the end returns nothing and must not move the position or drop look-back frames.
  EXPECT_EQ(p->ReadSamples(block.data(), 1000, nullptr), 0);
  EXPECT_EQ(p->m_InBuffer.GetCurPos(), held);
  End(p);
}

TEST(SoundProcessorRead, ALookBackAsLargeAsTheBufferStillLetsTheFeedRefill) {
  CCountedProcessor* p = CCountedProcessor::Begin();
  CGeneratorFeed feed(Format(2, 16), 50000);  // the buffer holds 16384 stereo frames
  ASSERT_EQ(feed.Connect(p), 1);
  // As many frames as the whole buffer holds. Kept in full, they would leave the feed no room and
  // reading would stop, so the processor has to give up part of the look-back.
  p->m_nKeepSamples = 16384;
  std::vector<short> block(2 * 1000);
  int read = 0;
  for (int n; (n = p->ReadSamples(block.data(), 1000, nullptr)) > 0; read += n) {
    ASSERT_EQ(block[0], PatternSample(read, 0));
    // Index 2n - 1 is the right channel of the last frame. Together with the left sample of the
    // first frame this catches a block that is shifted or has a gap.
    ASSERT_EQ(block[static_cast<size_t>(2 * n - 1)], PatternSample(read + n - 1, 1));
  }
  EXPECT_EQ(read, 50000);
  End(p);
}

TEST(SoundProcessorRead, WithoutAFeedReadsAndWritesReturnWhatTheyCould) {
  CCountedProcessor* p = CCountedProcessor::Begin();
  ASSERT_EQ(p->SetInputFormat(Format(1, 16), false), 1);
  const std::vector<short> in = Pattern(100, 1);
  p->m_InBuffer.WriteSamples(in.data(), 100);
  // Writing moved the position behind the 100 frames, so it goes back to the start for the read.
  p->m_InBuffer.SetCurPos(0);
  std::vector<short> block(300);
  EXPECT_EQ(p->ReadSamples(block.data(), 300, nullptr), 100);
  // The output buffer holds 32768 mono frames; no sink takes the rest.
  std::vector<short> big(40000);
  // The remaining 7232 frames are not taken. A short count is the answer here, not an endless
  // wait, and as the next check shows it does not break the run.
  EXPECT_EQ(p->WriteSamples(big.data(), 40000), 32768);
  EXPECT_FALSE(p->m_bBreak);
  End(p);
}

TEST(SoundProcessorRun, AHoldFlagPausesTheRunWithoutLosingFrames) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::vector<short> input = Pattern(50000, 2);
  WriteWave16(in, 2, input);
  for (const bool holdFeed : {true, false}) {
    SCOPED_TRACE(holdFeed ? "feed held" : "sink held");
    CCountedProcessor* p = CCountedProcessor::Begin();
    CWaveFileFeed feed(in.c_str());
    CWaveBufferSink sink;
    ASSERT_EQ(feed.Connect(p), 1);
    ASSERT_EQ(sink.Connect(p), 1);
    // Set before the start message, so that no frame can slip through first.
    if (holdFeed)
      feed.m_nHold = 1;
    else
      sink.m_nHold = 1;
    p->PostThreadMessage(WM_SOUNDPROCESSOR_START, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return p->m_bRunning.load() != 0; }));
    // Gives a run that ignored the hold time to move frames, which the next checks would then see.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.m_Buffer.GetDataInBuffer(), 0);
    EXPECT_FALSE(p->m_bFinished);
    // Checked for the held feed alone: with the sink held, the processor may still read ahead into
    // its own buffers.
    if (holdFeed) {
      EXPECT_EQ(feed.GetPosition(), 0);
    }

    feed.m_nHold = 0;
    sink.m_nHold = 0;
    std::vector<unsigned char> out;
    // The sink is emptied while waiting, because the run cannot finish once the sink's buffer is
    // full.
    ASSERT_TRUE(WaitFor([&] {
      PullFromSink(sink, out);
      return p->m_bFinished.load() != 0;
    }));
    PullFromSink(sink, out);
    EXPECT_TRUE(out == Bytes(input));
    End(p);
  }
}

TEST(DoubleFeedProcessor, ASecondInputThatEndsFirstGivesTheShorterCount) {
  CDoubleFeedCounted* p = CDoubleFeedCounted::Begin();
  CGeneratorFeed first(Format(2, 16), 10000);
  CGeneratorFeed second(Format(2, 16), 3000);
  ASSERT_EQ(first.Connect(p), 1);
  // Sends the next Connect to the second input, so it has to be set between the two calls.
  p->m_nSecondFeed = 1;
  ASSERT_EQ(second.Connect(p), 1);
  EXPECT_EQ(p->m_InBuffer2.GetBlockAlign(), 4);

  std::vector<short> a(2 * 5000), b(2 * 5000);
  // Both inputs advance together, so the one with 3000 frames sets the count, and the input counts
  // as ended although the first feed has frames left.
  EXPECT_EQ(p->ReadSamples(a.data(), b.data(), 5000), 3000);
  EXPECT_TRUE(p->m_bInputEnded);
  EXPECT_EQ(p->m_nSamplesRead, 3000);
  // The first, a middle and the last frame; the right channel is checked in one block and the left
  // in the other. Both feeds make the same pattern, so equal indexes must hold equal frames.
  for (int i : {0, 1234, 2999}) {
    EXPECT_EQ(a[static_cast<size_t>(2 * i + 1)], PatternSample(i, 1));
    EXPECT_EQ(b[static_cast<size_t>(2 * i)], PatternSample(i, 0));
  }
  End(p);
}

TEST(DoubleFeedProcessor, ARestartEmptiesTheSecondInputToo) {
  CDoubleFeedCounted* p = CDoubleFeedCounted::Begin();
  CGeneratorFeed first(Format(2, 16), 10000);
  CGeneratorFeed second(Format(2, 16), 10000);
  ASSERT_EQ(first.Connect(p), 1);
  p->m_nSecondFeed = 1;
  ASSERT_EQ(second.Connect(p), 1);
  std::vector<short> a(2 * 100), b(2 * 100);
  ASSERT_EQ(p->ReadSamples(a.data(), b.data(), 100), 100);
  ASSERT_GT(p->m_InBuffer2.GetDataInBuffer(), 0);  // the rest of the refill waits
  // Frames left from the old run would otherwise come first in the new one, and the two inputs
  // would no longer match.
  p->Restart();
  EXPECT_EQ(p->m_InBuffer2.GetDataInBuffer(), 0);
  End(p);
}

TEST(DoubleFeedProcessor, TheSecondFeedGetsTheEightBitRule) {
  CDoubleFeedCounted* p = CDoubleFeedCounted::Begin();
  CWaveBufferFeed second;
  SetFeedFormat(second, Format(1, 8));
  p->m_nSecondFeed = 1;
  ASSERT_EQ(second.Connect(p), 1);
  // The feed delivers 8 bits, but its buffer holds the 16-bit working form, so a mono frame takes
  // 2 bytes.
  EXPECT_EQ(p->m_InBuffer2.GetHeader().bitsPerSample, 16);
  EXPECT_EQ(p->m_InBuffer2.GetBlockAlign(), 2);
  CFeed formatless;
  // The refusal of a feed without a wave format applies to the second input as well.
  EXPECT_EQ(p->ConnectFeed(&formatless), 0);
  End(p);
}

TEST(FileOnlyProcessor, TakesOnlyAWaveFileFeed) {
  testsupport::TempDir dir;
  const std::string in = dir.File("in.wav");
  WriteWave16(in, 1, Pattern(10, 1));
  CFileOnlyCounted* p = CFileOnlyCounted::Begin();
  CWaveBufferFeed memory;
  SetFeedFormat(memory, Format(1, 16));
  EXPECT_EQ(memory.Connect(p), 0);
  // A refused feed leaves no file behind, and the refusal does not stop a later Connect from
  // succeeding.
  EXPECT_EQ(p->GetInputFile(), nullptr);
  CWaveFileFeed file(in.c_str());
  EXPECT_EQ(file.Connect(p), 1);
  // The processor hands out the feed's own file object and not a second one, so the feed has to
  // live as long as the processor uses it.
  EXPECT_EQ(p->GetInputFile(), file.GetInFile());
  End(p);
}
