// The audio layer: header order, completion by frames played, reset, pause
// and error injection on the virtual device; open, close, reset and the
// error paths on ALSA's null device; exact data through ALSA's file and
// infile plugins (from an in-memory configuration).
#include "platform/audio/Audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/VirtualAudio.h"
#include "support/TestSupport.h"

namespace {

// Takes channels before rate, the reverse of PcmFormat, so that the rate can default to 8000 Hz.
tWAVEFORMATEX Fmt(int channels, int bits, int rate = 8000) {
  return PcmFormat(static_cast<unsigned>(rate), channels, bits);
}

// Records every callback: (message, header).
struct Recorder {
  // Guards events, which callbacks may append to from a thread other than the test's. The device
  // keeps the address of the Recorder as its callback instance, so the Recorder must outlive the
  // open handle.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<UINT, WAVEHDR*>> events;
  // Waits (without polling) until n callbacks of msg arrived; a generous
  // bound turns a hang into a failure.
  bool WaitFor(UINT msg, size_t n) {
    std::unique_lock lk(mutex);
    // The predicate counts from the start of the recording, so n is a total and not the number of
    // new callbacks. It also covers callbacks that came before the wait and wake-ups without
    // cause. The result is false if the minute runs out.
    return changed.wait_for(lk, std::chrono::seconds(60), [&] {
      size_t k = 0;
      for (auto& e : events) k += e.first == msg;
      return k >= n;
    });
  }
  // Returns a copy in order of arrival and clears nothing: a later call lists the earlier headers
  // again, which is why expected lists grow through a test.
  std::vector<WAVEHDR*> Done(UINT msg) {
    std::lock_guard lk(mutex);
    std::vector<WAVEHDR*> v;
    for (auto& e : events)
      if (e.first == msg) v.push_back(e.second);
    return v;
  }
  // inst is the Recorder's address as given at open. p1 is stored as a header pointer whatever the
  // message is; it is meaningful as one for the done and data messages, while for a close message
  // the tests just count the entries.
  static void Proc(void*, UINT msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR) {
    auto* r = reinterpret_cast<Recorder*>(inst);
    std::lock_guard lk(r->mutex);
    r->events.emplace_back(msg, reinterpret_cast<WAVEHDR*>(p1));
    r->changed.notify_all();
  }
  // Handles for output and input are different types, so each direction needs its own entry point.
  // Their addresses are passed as integers at open, where the compiler no longer checks the
  // signature.
  static void OutProc(HWAVEOUT h, UINT m, DWORD_PTR i, DWORD_PTR a, DWORD_PTR b) { Proc(h, m, i, a, b); }
  static void InProc(HWAVEIN h, UINT m, DWORD_PTR i, DWORD_PTR a, DWORD_PTR b) { Proc(h, m, i, a, b); }
};

// Headers over consecutive 16-bit mono samples 0, 1, 2, ...
struct Blocks {
  // Each header points into its block in data, so neither the outer vector nor a block may be
  // resized while headers are in use.
  std::vector<std::vector<short>> data;
  std::vector<WAVEHDR> hdr;
  // `frames` really counts samples: stereo callers pass twice the number of frames. Values run on
  // from block to block, so Blocks(3, 100) holds 0 to 99, 100 to 199 and 200 to 299, and a lost,
  // repeated or swapped sample shows up as a wrong number. The headers start zeroed, hence
  // unprepared.
  Blocks(int count, int frames) : data(count), hdr(count) {
    short v = 0;
    for (int i = 0; i < count; ++i) {
      data[i].resize(frames);
      for (short& s : data[i]) s = v++;
      hdr[i].lpData = reinterpret_cast<char*>(data[i].data());
      hdr[i].dwBufferLength = static_cast<DWORD>(frames * 2);
    }
  }
};

// Opens with rec as callback instance. A failed open is recorded but does not stop the test, so a
// caller that cannot go on without a handle must check it.
HWAVEOUT OpenOut(UINT id, Recorder& rec, const tWAVEFORMATEX& f) {
  HWAVEOUT h = nullptr;
  EXPECT_EQ(waveOutOpen(&h, id, &f, reinterpret_cast<DWORD_PTR>(&Recorder::OutProc),
                        reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  return h;
}

// The tests expect the text to name the device or the cause, which the bare code cannot tell, so
// they ask for it after the failing call and before other audio calls.
std::string ErrorText(MMRESULT r) {
  char text[512];
  waveOutGetErrorText(r, text, sizeof text);
  return text;
}

}  // namespace

TEST(VirtualWaveOut, HeadersAreDoneInOrderOnceTheirFramesHavePlayed) {
  CVirtualAudioDevice::Options o;
  // 150 frames hold one and a half of the 100-frame blocks, so the device cannot take all 300
  // queued frames at once and has to be refilled as it plays.
  o.nCapacityFrames = 150;
  auto dev = CVirtualAudioDevice::Create("order", o);
  Recorder rec;
  HWAVEOUT h = OpenOut(dev->DeviceId(), rec, Fmt(1, 16));
  Blocks b(3, 100);
  for (auto& hdr : b.hdr) {
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  }
  // A header that is still queued is refused and not queued a second time; the done list below
  // stays at three entries.
  EXPECT_EQ(waveOutWrite(h, &b.hdr[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  dev->Advance(99);
  EXPECT_TRUE(rec.Done(WOM_DONE).empty());  // one frame of the first still to play
  dev->Advance(1);
  EXPECT_EQ(rec.Done(WOM_DONE), std::vector<WAVEHDR*>({&b.hdr[0]}));
  EXPECT_EQ(dev->QueuedHeaders(), 2);
  // Steps of 70 do not divide the block length, so they end in the middle of blocks. The loop runs
  // until a step plays nothing.
  while (dev->Advance(70) > 0) {
  }
  EXPECT_EQ(rec.Done(WOM_DONE), std::vector<WAVEHDR*>({&b.hdr[0], &b.hdr[1], &b.hdr[2]}));
  EXPECT_TRUE(b.hdr[2].dwFlags & WHDR_DONE);
  const std::vector<BYTE> played = dev->Played();
  // 300 mono frames of two bytes each.
  ASSERT_EQ(played.size(), 600u);
  const auto* s = reinterpret_cast<const short*>(played.data());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(s[i], i);
  for (auto& hdr : b.hdr) EXPECT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Done(WOM_CLOSE).size(), 1u);
  // The handle was closed just above; a second close must report it as invalid.
  EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
}

TEST(VirtualWaveOut, ResetReturnsEveryHeaderInOrderBeforeItReturns) {
  auto dev = CVirtualAudioDevice::Create("reset");
  Recorder rec;
  HWAVEOUT h = OpenOut(dev->DeviceId(), rec, Fmt(1, 16));
  Blocks b(4, 50);
  for (auto& hdr : b.hdr) {
    waveOutPrepareHeader(h, &hdr, sizeof hdr);
    waveOutWrite(h, &hdr, sizeof hdr);
  }
  // Close is refused while blocks are queued and leaves the handle usable: the calls below go on
  // with it.
  EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
  // 60 frames finish the first block of 50 and 10 frames of the second. Reset then returns the
  // second, third and fourth without repeating the first, and the list must be complete with no
  // further Advance.
  dev->Advance(60);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Done(WOM_DONE), std::vector<WAVEHDR*>({&b.hdr[0], &b.hdr[1], &b.hdr[2], &b.hdr[3]}));
  EXPECT_EQ(dev->QueuedHeaders(), 0);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(VirtualWaveOut, PausedBeforeTheFirstBlockNothingPlaysUntilRestart) {
  auto dev = CVirtualAudioDevice::Create("pause");
  Recorder rec;
  HWAVEOUT h = OpenOut(dev->DeviceId(), rec, Fmt(1, 16));
  // Pausing an empty device has to be remembered, so that the block written next does not start by
  // itself.
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  Blocks b(1, 40);
  waveOutPrepareHeader(h, &b.hdr[0], sizeof(WAVEHDR));
  waveOutWrite(h, &b.hdr[0], sizeof(WAVEHDR));
  EXPECT_EQ(dev->Advance(40), 0);
  EXPECT_TRUE(rec.Done(WOM_DONE).empty());
  waveOutRestart(h);
  // Advance(0) plays nothing but lets queued frames move into the device. After it, all 40 frames
  // can play in one step.
  dev->Advance(0);
  EXPECT_EQ(dev->Advance(40), 40);
  EXPECT_EQ(rec.Done(WOM_DONE).size(), 1u);
  waveOutClose(h);
}

TEST(VirtualWaveOut, InjectedFailuresAndBadRequests) {
  CVirtualAudioDevice::Options refuse;
  // The code set here is what open must return unchanged, and the error text must carry the
  // device's name.
  refuse.nFailOpen = MMSYSERR_ALLOCATED;
  auto busy = CVirtualAudioDevice::Create("busy", refuse);
  HWAVEOUT h = nullptr;
  const tWAVEFORMATEX f = Fmt(2, 16);
  EXPECT_EQ(waveOutOpen(&h, busy->DeviceId(), &f, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  EXPECT_NE(ErrorText(MMSYSERR_ALLOCATED).find("virtual:busy"), std::string::npos);

  CVirtualAudioDevice::Options second;
  // The second write fails. The unprepared header further down is refused first and does not
  // count, so the failure hits b.hdr[1] and not b.hdr[0].
  second.nFailWriteAt = 2;
  auto dev = CVirtualAudioDevice::Create("write", second);
  Recorder rec;
  h = OpenOut(dev->DeviceId(), rec, f);
  HWAVEOUT again = nullptr;
  // One device can be open once at a time, even for a caller without a callback.
  EXPECT_EQ(waveOutOpen(&again, dev->DeviceId(), &f, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  Blocks b(2, 10);
  for (auto& hdr : b.hdr) waveOutPrepareHeader(h, &hdr, sizeof hdr);
  // A copy with its flags cleared has good data and length, so the missing preparation is the one
  // reason left for refusing it.
  WAVEHDR unprepared = b.hdr[0];
  unprepared.dwFlags = 0;
  EXPECT_EQ(waveOutWrite(h, &unprepared, sizeof unprepared), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutWrite(h, &b.hdr[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutWrite(h, &b.hdr[1], sizeof(WAVEHDR)), MMSYSERR_ERROR);
  // The first block is still queued, and without the reset the close would be refused as still
  // playing.
  waveOutReset(h);
  waveOutClose(h);

  tWAVEFORMATEX bad = f;
  // The device has been closed by now, so the refusal comes from the 24 bits and not from the
  // device being busy.
  bad.wBitsPerSample = 24;
  EXPECT_EQ(waveOutOpen(&h, dev->DeviceId(), &bad, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(&h, AudioDeviceIdFromName("virtual:nobody"), &f, 0, 0, CALLBACK_NULL),
            MMSYSERR_BADDEVICEID);
  // A readable address that is not an open handle must be told apart from one.
  EXPECT_EQ(waveOutWrite(reinterpret_cast<HWAVEOUT>(&rec), &b.hdr[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

TEST(VirtualWaveOut, AnUnderrunRetiresWhatWasWrittenAndPlayingGoesOn) {
  CVirtualAudioDevice::Options o;
  o.nCapacityFrames = 150;
  auto dev = CVirtualAudioDevice::Create("xrun", o);
  Recorder rec;
  HWAVEOUT h = OpenOut(dev->DeviceId(), rec, Fmt(1, 16));
  Blocks b(3, 100);
  for (auto& hdr : b.hdr) {
    waveOutPrepareHeader(h, &hdr, sizeof hdr);
    waveOutWrite(h, &hdr, sizeof hdr);
  }
  dev->Advance(0);  // the device holds frames 0 … 149
  // The underrun takes effect at the next Advance, here a step of zero frames, so that loss is not
  // mixed with playing.
  dev->InjectUnderrun();
  dev->Advance(0);
  EXPECT_EQ(dev->LostFrames(), 150);
  // The first block was written completely: it is done. The second was half
  // written: its rest plays on.
  EXPECT_EQ(rec.Done(WOM_DONE), std::vector<WAVEHDR*>({&b.hdr[0]}));
  // Of 300 frames 150 were lost, so a request for 1000 plays the 150 that remain and returns that
  // number.
  EXPECT_EQ(dev->Advance(1000), 150);
  EXPECT_EQ(rec.Done(WOM_DONE), std::vector<WAVEHDR*>({&b.hdr[0], &b.hdr[1], &b.hdr[2]}));
  const std::vector<BYTE> played = dev->Played();
  ASSERT_EQ(played.size(), 300u);
  const auto* s = reinterpret_cast<const short*>(played.data());
  // Playing resumes at frame 150: the lost frames are neither repeated nor counted as played.
  for (int i = 0; i < 150; ++i) ASSERT_EQ(s[i], 150 + i);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(VirtualWaveOut, ADeviceThatGoesAwayReturnsEveryBlockAndRefusesMore) {
  auto dev = CVirtualAudioDevice::Create("gone");
  Recorder rec;
  HWAVEOUT h = OpenOut(dev->DeviceId(), rec, Fmt(1, 16));
  Blocks b(3, 100);
  for (int i = 0; i < 2; ++i) {
    waveOutPrepareHeader(h, &b.hdr[i], sizeof(WAVEHDR));
    waveOutWrite(h, &b.hdr[i], sizeof(WAVEHDR));
  }
  // As with the underrun, the failure is noticed at the next Advance. Both blocks then come back
  // in order although none of their frames were played, so the owner gets its buffers back.
  dev->InjectFailure();
  dev->Advance(0);
  EXPECT_EQ(rec.Done(WOM_DONE), std::vector<WAVEHDR*>({&b.hdr[0], &b.hdr[1]}));
  waveOutPrepareHeader(h, &b.hdr[2], sizeof(WAVEHDR));
  const MMRESULT r = waveOutWrite(h, &b.hdr[2], sizeof(WAVEHDR));
  EXPECT_EQ(r, MMSYSERR_NODRIVER);
  EXPECT_NE(ErrorText(r).find("gone away"), std::string::npos) << ErrorText(r);
  // Reset and close must still succeed on a device that is gone, or the owner could not clean up.
  EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(VirtualWaveIn, BlocksFillInOrderAndStopReturnsThePartOneFilled) {
  auto dev = CVirtualAudioDevice::Create("capture");
  // n is in bytes and frame is the number of the first frame wanted. Each sample gets its own
  // frame number, so the recording counts up across calls however the device splits its requests.
  dev->SetSource([](BYTE* p, int n, std::int64_t frame) {
    auto* s = reinterpret_cast<short*>(p);
    for (int i = 0; i < n / 2; ++i) s[i] = static_cast<short>(frame + i);
  });
  Recorder rec;
  HWAVEIN h = nullptr;
  const tWAVEFORMATEX f = Fmt(1, 16);
  ASSERT_EQ(waveInOpen(&h, dev->DeviceId(), &f, reinterpret_cast<DWORD_PTR>(&Recorder::InProc),
                       reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  Blocks b(3, 64);
  for (auto& hdr : b.hdr) {
    waveInPrepareHeader(h, &hdr, sizeof hdr);
    waveInAddBuffer(h, &hdr, sizeof hdr);
  }
  dev->Advance(100);  // not started: nothing is recorded
  EXPECT_TRUE(rec.Done(WIM_DATA).empty());
  waveInStart(h);
  // 100 frames fill the first block of 64 and put 36 into the second. Data starting at 0 below
  // shows that the 100 frames before the start were not taken from the source.
  dev->Advance(100);
  ASSERT_EQ(rec.Done(WIM_DATA), std::vector<WAVEHDR*>({&b.hdr[0]}));
  // Stop hands back the block being filled, with 36 frames of two bytes, or 72 bytes, recorded.
  // The untouched third block stays queued.
  waveInStop(h);
  ASSERT_EQ(rec.Done(WIM_DATA), std::vector<WAVEHDR*>({&b.hdr[0], &b.hdr[1]}));
  EXPECT_EQ(b.hdr[1].dwBytesRecorded, 2u * 36);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(b.data[0][i], i);
  for (int i = 0; i < 36; ++i) ASSERT_EQ(b.data[1][i], 64 + i);
  // Reset returns the remaining block with zero bytes recorded, after which the close is accepted.
  waveInReset(h);
  EXPECT_EQ(rec.Done(WIM_DATA).size(), 3u);
  EXPECT_EQ(b.hdr[2].dwBytesRecorded, 0u);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// --- ALSA ---

TEST(AlsaWaveOut, NullDeviceOpensPlaysResetsAndCloses) {
  Recorder rec;
  HWAVEOUT h = OpenOut(AudioDeviceIdFromName("null"), rec, Fmt(2, 16, 44100));
  ASSERT_NE(h, nullptr);
  // A tenth of a second of stereo. The three headers can share it because playback just reads the
  // samples.
  std::vector<short> data(2 * 4410, 7);
  std::vector<WAVEHDR> hdr(3);
  for (auto& x : hdr) {
    x.lpData = reinterpret_cast<char*>(data.data());
    x.dwBufferLength = static_cast<DWORD>(data.size() * 2);
    waveOutPrepareHeader(h, &x, sizeof x);
    waveOutWrite(h, &x, sizeof x);
  }
  // Reset must hand back whatever has not finished yet, so the count of three holds without
  // waiting, however far the device got.
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Done(WOM_DONE).size(), 3u);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(AlsaWaveOut, OpenFailuresMapToCodesAndNameTheDevice) {
  HWAVEOUT h = nullptr;
  const tWAVEFORMATEX f = Fmt(2, 16, 44100);
  // A sound card with this number is not expected on a test machine. The text has to repeat the
  // name so that a user can tell which device failed.
  const MMRESULT r = waveOutOpen(&h, AudioDeviceIdFromName("hw:97"), &f, 0, 0, CALLBACK_NULL);
  EXPECT_EQ(r, MMSYSERR_BADDEVICEID);
  EXPECT_NE(ErrorText(r).find("hw:97"), std::string::npos) << ErrorText(r);
  HWAVEIN hi = nullptr;
  EXPECT_EQ(waveInOpen(&hi, AudioDeviceIdFromName("infile:/nonexistent/x.raw"), &f, 0, 0, CALLBACK_NULL),
            MMSYSERR_BADDEVICEID);
  // An infile device supplies captured data, so opening it for output has to fail even though the
  // path exists.
  EXPECT_EQ(waveOutOpen(&h, AudioDeviceIdFromName("infile:/dev/null"), &f, 0, 0, CALLBACK_NULL),
            MMSYSERR_BADDEVICEID);
}

TEST(AlsaFilePlugins, PlaybackWritesTheFramesAndCaptureReadsThemBack) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.raw");
  const tWAVEFORMATEX f = Fmt(2, 16, 22050);
  // 3001 is a prime, so blocks do not line up with the usual buffer and period sizes and their
  // ends fall inside periods. All 30010 samples still fit in a short.
  Blocks b(5, 2 * 3001);  // 3001 stereo frames each
  {
    Recorder rec;
    HWAVEOUT h = OpenOut(AudioDeviceIdFromName("file:" + path), rec, f);
    for (auto& hdr : b.hdr) {
      waveOutPrepareHeader(h, &hdr, sizeof hdr);
      waveOutWrite(h, &hdr, sizeof hdr);
    }
    // Reset also returns blocks that have not been played, so the wait must come first or the file
    // could lack its end.
    EXPECT_TRUE(rec.WaitFor(WOM_DONE, 5));
    waveOutReset(h);
    waveOutClose(h);
  }
  const std::vector<unsigned char> bytes = testsupport::ReadBytes(path);
  // The file may be longer than the 60020 bytes written; the comparison covers those frames.
  ASSERT_GE(bytes.size(), 5u * 2 * 3001 * 2);
  const auto* s = reinterpret_cast<const short*>(bytes.data());
  for (int i = 0; i < 5 * 2 * 3001; ++i) ASSERT_EQ(s[i], static_cast<short>(i)) << i;

  // The file has 15005 frames; capture 4 blocks of 4000: the last one ends in silence.
  Recorder rec;
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, AudioDeviceIdFromName("infile:" + path), &f,
                       reinterpret_cast<DWORD_PTR>(&Recorder::InProc), reinterpret_cast<DWORD_PTR>(&rec),
                       CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Filled with -1, a value that neither the file's counting samples nor silence contains, so a
  // sample that capture leaves untouched is noticed.
  std::vector<std::vector<short>> in(4, std::vector<short>(8000, -1));
  std::vector<WAVEHDR> hdr(4);
  for (int i = 0; i < 4; ++i) {
    hdr[i].lpData = reinterpret_cast<char*>(in[i].data());
    // 4000 stereo frames of two bytes per sample.
    hdr[i].dwBufferLength = 16000;
    waveInPrepareHeader(h, &hdr[i], sizeof(WAVEHDR));
    waveInAddBuffer(h, &hdr[i], sizeof(WAVEHDR));
  }
  waveInStart(h);
  ASSERT_TRUE(rec.WaitFor(WIM_DATA, 4));
  waveInReset(h);
  waveInClose(h);
  // Four blocks hold 16000 frames and the file has 15005, so the last 995 frames, samples 30010 to
  // 31999, must have been overwritten with zeros.
  for (int i = 0; i < 4 * 8000; ++i) {
    const short want = i < 5 * 2 * 3001 ? static_cast<short>(i) : 0;
    ASSERT_EQ(in[i / 8000][i % 8000], want) << i;
  }
}
