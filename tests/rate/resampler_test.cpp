// The file and on-line converters and the smart resampler against the
// whole-signal references of tests/reference/rate_reference.py: every kernel
// choice, exact lengths, block-size independence, channel and width
// conversion, the results of the file function.
#include <gtest/gtest.h>

#include <vector>

#include "RateTestSupport.h"
#include "platform/wavefile/WaveFile.h"
#include "rate/HighQualityResample.h"
#include "rate/Resampler.h"
#include "rate/SmartResampler.h"
#include "support/TestSupport.h"

namespace {

using ratetest::MaxDiff;
using ratetest::Reference;

// One rate pair with what the on-line converter must choose for it: the kernel, and whether it
// filters before or after changing the rate.
struct RateCase {
  int in, out;
  CResampler::Kernel kernel;
  bool before, after;
};

// Going down filters first, so that content above the new half rate cannot fold back; going up
// filters afterwards, to remove images. Exact ratios of 1:2, 1:4 and 4:1 have kernels of their
// own, the rest use the cubic. The smart resampler test picks the first four rows by index, so
// their order matters.
const RateCase kCases[] = {
    {44100, 48000, CResampler::Kernel::Cubic, false, true},
    {48000, 44100, CResampler::Kernel::Cubic, true, false},
    {22050, 44100, CResampler::Kernel::Up2, false, true},
    {44100, 11025, CResampler::Kernel::Decimate, true, false},
    {11025, 44100, CResampler::Kernel::Up4, false, true},
    {44100, 44000, CResampler::Kernel::Cubic, false, false},  // near unity: not filtered
    {44100, 32000, CResampler::Kernel::Cubic, true, false},
};

// Gives the reference file's name, such as convert_44100_48000; a new row in the table needs a
// vector of that name.
std::string Name(const RateCase& c) {
  return "convert_" + std::to_string(c.in) + "_" + std::to_string(c.out);
}

// The expected vectors belong to exactly this length. Note that resize would fill a shorter input
// with zeros instead of failing.
std::vector<short> Input6000() {
  std::vector<short> x = Reference("input");
  x.resize(6000);
  return x;
}

TEST(Resampler, FileConversionMatchesTheReferenceWithTheExactLength) {
  testsupport::TempDir dir;
  const std::vector<short> x = Input6000();
  for (const RateCase& c : kCases) {
    const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
    ratetest::WriteWave(in, c.in, 1, 16, x);
    CWaveFile fin, fout;
    ASSERT_TRUE(fin.Open(in.c_str(), CWaveFile::modeWaveRead));
    ASSERT_TRUE(fout.Open(out.c_str(), CWaveFile::modeWaveCreate));
    EXPECT_EQ(Resample(&fin, &fout, c.out, 8, nullptr, -1), RESAMPLE_DONE) << Name(c);
    // Closed before reading back, so that ReadWave finds a finished file.
    fout.Close();
    WAVEHEADERSTRUCT h;
    const std::vector<short> y = ratetest::ReadWave(out, &h);
    const std::vector<short> want = Reference(Name(c));
    EXPECT_EQ(h.sampleRate, static_cast<DWORD>(c.out));
    EXPECT_EQ(h.byteRate, static_cast<DWORD>(2 * c.out));
    ASSERT_EQ(y.size(), want.size()) << Name(c);
    // One step of 16 bits is allowed for rounding. MaxDiff looks only at the common length, which
    // is why the sizes are compared first.
    EXPECT_LE(MaxDiff(y, want), 1) << Name(c);

    // The file function does not tell which kernel it used, so the choice is read from an on-line
    // converter made for the same rates.
    tWAVEFORMATEX fi = ratetest::Header(c.in, 1, 16), fo = ratetest::Header(c.out, 1, 16);
    COnLineFormatConverter conv(fi, fo);
    EXPECT_EQ(conv.GetKernel(), c.kernel) << Name(c);
    EXPECT_EQ(conv.FiltersBefore(), c.before) << Name(c);
    EXPECT_EQ(conv.FiltersAfter(), c.after) << Name(c);
  }
}

// The on-line converter in uneven blocks, ended by a call with 0 frames.
std::vector<short> Online(COnLineFormatConverter& conv, const std::vector<short>& x, int channels,
                          const std::vector<int>& sizes, int outChannels) {
  std::vector<short> y;
  // The converter takes a pointer to non-const data, so it is given a copy and the caller's vector
  // stays as it was.
  std::vector<short> in = x;
  const int frames = static_cast<int>(x.size()) / channels;
  int at = 0;
  for (size_t b = 0; at < frames; ++b) {
    // The sizes are used in turn until the input runs out. For 6000 frames, {313, 2048, 7} gives
    // 313, 2048, 7, 313, 2048, 7, 313 and a last block cut to 951.
    const int n = std::min(sizes[b % sizes.size()], frames - at);
    // The converter sets this pointer to its result; nothing is freed here, and the samples are
    // copied out before the next call. The flag b == 0 marks the first block of a stream.
    unsigned char* out = nullptr;
    const int m = conv.ResampleBufferToBuffer(reinterpret_cast<unsigned char*>(in.data() + at * channels), n,
                                              out, b == 0, 0);
    const short* s = reinterpret_cast<const short*>(out);
    y.insert(y.end(), s, s + m * outChannels);
    at += n;
  }
  unsigned char* out = nullptr;
  // The closing call brings no input but sets the last flag, which makes the converter give out
  // what it still holds. Without it the end of the signal would be missing.
  const int m = conv.ResampleBufferToBuffer(nullptr, 0, out, 0, 1);
  const short* s = reinterpret_cast<const short*>(out);
  y.insert(y.end(), s, s + m * outChannels);
  return y;
}

TEST(Resampler, OnLineConversionDoesNotDependOnTheBlocks) {
  const std::vector<short> x = Input6000();
  for (const RateCase& c : kCases) {
    const std::vector<short> want = Reference(Name(c));
    for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{6000}, {1000}, {313, 2048, 7}}) {
      // A new converter for each way of cutting, so that no history from the previous run enters
      // the comparison.
      COnLineFormatConverter conv(ratetest::Header(c.in, 1, 16), ratetest::Header(c.out, 1, 16));
      std::vector<short> y = Online(conv, x, 1, sizes, 1);
      // The on-line form has no length target: all it made from the flushed input.
      ASSERT_GE(y.size(), want.size()) << Name(c);
      // At most 4 frames beyond the exact length are accepted, and they are cut off before
      // comparing.
      ASSERT_LE(y.size(), want.size() + 4) << Name(c);
      y.resize(want.size());
      EXPECT_LE(MaxDiff(y, want), 1) << Name(c) << " block " << sizes[0];
    }
  }
}

TEST(Resampler, ChannelAndWidthConversion) {
  const std::vector<short> mono = Input6000();
  const std::vector<short> want = Reference("convert_22050_44100");
  // Mono 22050 Hz to stereo 44100 Hz: equal channels, each the mono result.
  COnLineFormatConverter up(ratetest::Header(22050, 1, 16), ratetest::Header(44100, 2, 16));
  const std::vector<short> st = Online(up, mono, 1, {1500}, 2);
  ASSERT_GE(st.size(), 2 * want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(st[2 * i], st[2 * i + 1]) << i;
    ASSERT_LE(std::abs(st[2 * i] - want[i]), 1) << i;
  }
  // Stereo to mono: (left + right) >> 1, exact at equal rates.
  std::vector<short> pair(2 * 1000);
  // The two channels differ and their sums take both signs and both parities, so the rounding of
  // the average is put to the test.
  for (int i = 0; i < 1000; ++i)
    pair[2 * i] = static_cast<short>(mono[i]), pair[2 * i + 1] = static_cast<short>(-mono[i] / 3 - 1);
  COnLineFormatConverter down(ratetest::Header(44100, 2, 16), ratetest::Header(44100, 1, 16));
  const std::vector<short> m = Online(down, pair, 2, {999}, 1);
  ASSERT_EQ(m.size(), 1000u);
  // The shift rounds down, not towards zero: an input of -9 gives the pair -9 and 2, whose sum -7
  // becomes -4, where a division by 2 would give -3.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(m[i], (pair[2 * i] + pair[2 * i + 1]) >> 1) << i;
  // 16 to 8 bits: trunc(x / 256) + 128.
  COnLineFormatConverter eight(ratetest::Header(44100, 1, 16), ratetest::Header(44100, 1, 8));
  // Values on both sides of the steps: -255 truncates to 0 and gives 128, -256 gives 127, and the
  // extremes -32768 and 32767 reach 0 and 255. Rounding down instead would turn -1 into 127.
  std::vector<short> in = {0, 255, 256, -255, -256, -32768, 32767, -1};
  unsigned char* out = nullptr;
  // A single call can be first and last block at once, hence both flags set. Equal rates return as
  // many frames as went in.
  ASSERT_EQ(eight.ResampleBufferToBuffer(reinterpret_cast<unsigned char*>(in.data()), 8, out, 1, 1), 8);
  const unsigned char expect[] = {128, 128, 129, 128, 127, 0, 255, 128};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expect[i]) << i;
}

TEST(Resampler, StereoFileKeepsItsChannelsApart) {
  testsupport::TempDir dir;
  const std::vector<short> x = Input6000();
  std::vector<short> st(2 * x.size());
  // The right channel is a scaled, inverted copy of the left, so samples swapped or mixed between
  // the channels would show up against the reference.
  for (size_t i = 0; i < x.size(); ++i) st[2 * i] = x[i], st[2 * i + 1] = static_cast<short>(-x[i] / 2);
  ratetest::WriteWave(dir.File("in.wav"), 44100, 2, 16, st);
  CWaveFile fin, fout;
  ASSERT_TRUE(fin.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
  // The output must be writable here, and Resample sets up its format from the rate passed in; the
  // channel count follows the input, as the doubled length below shows.
  ASSERT_TRUE(fout.Open(dir.File("out.wav").c_str(), CWaveFile::modeWaveCreate));
  ASSERT_EQ(Resample(&fin, &fout, 48000, 8, nullptr, -1), RESAMPLE_DONE);
  fout.Close();
  const std::vector<short> y = ratetest::ReadWave(dir.File("out.wav"));
  const std::vector<short> want = Reference("convert_44100_48000");
  ASSERT_EQ(y.size(), 2 * want.size());
  std::vector<short> left(want.size()), right(want.size());
  for (size_t i = 0; i < want.size(); ++i) left[i] = y[2 * i], right[i] = y[2 * i + 1];
  EXPECT_LE(MaxDiff(left, want), 1);
  // The right channel is the left one halved and negated, up to the filter's rounding.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_LE(std::abs(right[i] + want[i] / 2), 3) << i;
}

// Stereo runs both channels' kernels side by side (and the cubic in AVX-512
// where the processor has it): each channel comes out as the same signal
// converted alone would, sample for sample, at every ratio, block cut and
// build.
TEST(Resampler, StereoGivesEachChannelsMonoConversionInEveryBuild) {
  const std::vector<short> x = Input6000();
  std::vector<short> st(2 * x.size()), other(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    // Since 7 and 6000 share no factor, the index visits each sample once in a different order.
    // The right channel is thus unrelated to the left, and any leak between them breaks the exact
    // comparison.
    other[i] = static_cast<short>(-x[(i * 7) % x.size()] / 2);
    st[2 * i] = x[i], st[2 * i + 1] = other[i];
  }
  for (const RateCase& c : kCases) {
    for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{6000}, {313, 2048, 7}}) {
      const tWAVEFORMATEX mono = ratetest::Header(c.in, 1, 16), monoOut = ratetest::Header(c.out, 1, 16);
      COnLineFormatConverter l(mono, monoOut), r(mono, monoOut);
      const std::vector<short> left = Online(l, x, 1, sizes, 1), right = Online(r, other, 1, sizes, 1);
      for (bool wide : {true, false}) {
        SCOPED_TRACE(testing::Message() << Name(c) << ", blocks " << sizes.size() << ", wide " << wide);
        // A static switch that outlives this converter. It is set before the converter is made,
        // and put back to true before the assertions, because a failing ASSERT leaves the test at
        // once and would otherwise pass the setting on to later tests.
        CMonoResampler::UseWideBuilds(wide);
        COnLineFormatConverter conv(ratetest::Header(c.in, 2, 16), ratetest::Header(c.out, 2, 16));
        const std::vector<short> y = Online(conv, st, 2, sizes, 2);
        CMonoResampler::UseWideBuilds(true);
        ASSERT_EQ(y.size(), 2 * left.size());
        for (size_t i = 0; i < left.size(); ++i) {
          ASSERT_EQ(y[2 * i], left[i]) << i;
          ASSERT_EQ(y[2 * i + 1], right[i]) << i;
        }
      }
    }
  }
}

TEST(Resampler, NewInputRateAndWritingToAFile) {
  // A converter given a new input rate converts as one made for it; the
  // result can go straight into a wave file.
  const std::vector<short> x = Input6000();
  const std::vector<short> want = Reference("convert_48000_44100");
  COnLineFormatConverter conv(ratetest::Header(22050, 1, 16), ratetest::Header(44100, 1, 16));
  // The converter was made for 1:2; the new input rate has to replace the kernel and move the
  // filter in front, as the two checks below confirm.
  conv.ChangeParameters(48000, 8);
  EXPECT_EQ(conv.GetKernel(), CResampler::Kernel::Cubic);
  EXPECT_TRUE(conv.FiltersBefore());
  testsupport::TempDir dir;
  CWaveFile out;
  ASSERT_TRUE(out.Open(dir.File("out.wav").c_str(), CWaveFile::modeWaveCreate));
  ASSERT_TRUE(out.SetHeader(ratetest::Header(44100, 1, 16)));
  std::vector<short> in = x;
  // The same protocol as with buffers: first flag on the first block, last flag on an empty
  // closing call. Each call returns the frames it wrote, and in mono their sum must equal the
  // samples in the file.
  int written = conv.ResampleBuffer(reinterpret_cast<unsigned char*>(in.data()), 4000, &out, 1, 0);
  written += conv.ResampleBuffer(reinterpret_cast<unsigned char*>(in.data() + 4000), 2000, &out, 0, 0);
  written += conv.ResampleBuffer(nullptr, 0, &out, 0, 1);
  out.Close();
  std::vector<short> y = ratetest::ReadWave(dir.File("out.wav"));
  EXPECT_EQ(static_cast<int>(y.size()), written);
  ASSERT_GE(y.size(), want.size());
  y.resize(want.size());
  EXPECT_LE(MaxDiff(y, want), 1);
}

TEST(Resampler, ANewOutputRateConvertsAsAConverterMadeForIt) {
  // Mid-stream, from a copy and from a 1:2 converter, to every kernel: the
  // same samples as a new converter's, bit for bit, mono and stereo.
  const std::vector<short> x = Input6000();
  for (const RateCase& c : kCases)
    for (const int channels : {1, 2})
      for (const int from : {c.in, 2 * c.in}) {
        SCOPED_TRACE(Name(c) + " from " + std::to_string(from) + ", " + std::to_string(channels) + " ch");
        COnLineFormatConverter fresh(ratetest::Header(c.in, channels, 16), ratetest::Header(c.out, channels, 16));
        COnLineFormatConverter changed(ratetest::Header(c.in, channels, 16), ratetest::Header(from, channels, 16));
        std::vector<short> in = x;
        unsigned char* out = nullptr;
        // Fills the converter with history whose output is thrown away. In stereo the 1000 frames
        // take 2000 of the 6000 samples.
        changed.ResampleBufferToBuffer(reinterpret_cast<unsigned char*>(in.data()), 1000, out, 1, 0);
        changed.ChangeOutputRate(c.out);
        EXPECT_EQ(changed.GetKernel(), c.kernel);
        const DWORD rate = changed.m_fmtOut.nSamplesPerSec;  // a packed field: not by reference
        EXPECT_EQ(rate, static_cast<DWORD>(c.out));
        // Equality is exact, so nothing of the earlier 1000 frames or the earlier rate may
        // survive. Online marks its first block as the start of a stream.
        EXPECT_EQ(Online(changed, x, channels, {313, 2048}, channels), Online(fresh, x, channels, {313, 2048}, channels));
      }
}

// The progress callback is a plain function with no context argument, so its count has to be
// global; a test must reset it before use.
int g_calls = 0;
// Returning nonzero asks for a cancel. It lets the first report pass so that the conversion is
// under way when it stops.
int CancelOnSecond(double) { return ++g_calls >= 2 ? 1 : 0; }

TEST(Resampler, FileFunctionResults) {
  testsupport::TempDir dir;
  ratetest::WriteWave(dir.File("in.wav"), 44100, 1, 16, std::vector<short>(20000, 100));
  {
    CWaveFile fin, fout;
    ASSERT_TRUE(fin.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
    ASSERT_TRUE(fout.Open(dir.File("out.wav").c_str(), CWaveFile::modeWaveCreate));
    g_calls = 0;
    EXPECT_EQ(Resample(&fin, &fout, 48000, 8, &CancelOnSecond, -1), RESAMPLE_CANCELLED);
    // Exactly two calls: after the cancel the callback is not asked again.
    EXPECT_EQ(g_calls, 2);
  }
  {
    // More frames asked for than the input can give: a short read.
    CWaveFile fin, fout;
    ASSERT_TRUE(fin.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
    ASSERT_TRUE(fout.Open(dir.File("out.wav").c_str(), CWaveFile::modeWaveCreate));
    // 20000 frames at 44100 Hz yield about 21769 at 48000 Hz, well short of 30000.
    EXPECT_EQ(Resample(&fin, &fout, 48000, 8, nullptr, 30000), RESAMPLE_SHORT_READ);
  }
  {
    // An output that refuses writes: a short write.
    CWaveFile fin, fout;
    ASSERT_TRUE(fin.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
    // Opening the output in read mode is what makes its writes fail. The check below only asks
    // that the result is not success, whichever code it is.
    ASSERT_TRUE(fout.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
    testsupport::MessageCapture quiet;
    EXPECT_NE(Resample(&fin, &fout, 48000, 8, nullptr, -1), RESAMPLE_DONE);
  }
  {
    // Order 6 is refused with a reason before anything is written.
    testsupport::MessageCapture messages;
    CWaveFile fin, fout;
    ASSERT_TRUE(fin.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
    ASSERT_TRUE(fout.Open(dir.File("out6.wav").c_str(), CWaveFile::modeWaveCreate));
    EXPECT_EQ(Resample(&fin, &fout, 48000, 6, nullptr, -1), RESAMPLE_REFUSED);
    EXPECT_TRUE(messages.Contains("order 6"));
  }
}

TEST(Resampler, BothFileConvertersRefuseTheSameOutputFormats) {
  testsupport::TempDir dir;
  ratetest::WriteWave(dir.File("in.wav"), 44100, 1, 16, std::vector<short>(2000, 100));
  struct Bad {
    DWORD rate;
    WORD channels, bits;
  };
  // Each row breaks one limit and keeps the other two values valid: a rate of zero, three
  // channels, 24 bits.
  for (const Bad b : {Bad{0, 1, 16}, Bad{48000, 3, 16}, Bad{48000, 1, 24}}) {
    for (const bool high : {false, true}) {
      testsupport::MessageCapture messages;
      CWaveFile fin, fout;
      ASSERT_TRUE(fin.Open(dir.File("in.wav").c_str(), CWaveFile::modeWaveRead));
      ASSERT_TRUE(fout.Open(dir.File("out.wav").c_str(), CWaveFile::modeWaveCreate));
      // Starts from the input's own format and changes just the three fields under test.
      tWAVEFORMATEX f = fin.GetHeader(true);
      f.nSamplesPerSec = b.rate;
      f.nChannels = b.channels;
      f.wBitsPerSample = b.bits;
      const int r =
          high ? ResampleHighQuality(&fin, &fout, f, nullptr, -1) : Resample(&fin, &fout, f, 8, nullptr, -1);
      EXPECT_EQ(r, RESAMPLE_REFUSED) << b.rate << " Hz, " << b.channels << " ch, " << b.bits << " bits, high "
                                     << high;
      // The same wording is expected for all three faults, so the message has to state the limits
      // as a whole rather than the one that was broken.
      EXPECT_TRUE(messages.Contains("channels 1 or 2")) << high;
    }
  }
}

TEST(SmartResampler, MatchesTheConverterInAnyPieces) {
  const std::vector<short> x = Input6000();
  for (const RateCase& c : {kCases[0], kCases[1], kCases[2], kCases[3]}) {
    const std::vector<short> want = Reference(Name(c));
    CSmartResampler s;
    s.SetRates(c.in, c.out);
    std::vector<short> in = x;
    s.Process(in.data(), 2500);
    s.Process(in.data() + 2500, 3500);
    // An empty call ends the stream and releases the remaining output, as with the on-line
    // converter.
    s.Process(nullptr, 0);
    std::vector<short> y(s.GetOutputCount());
    // Asks for 10 more than there are. Take must stop at what is ready, for the buffer has no room
    // beyond that.
    EXPECT_EQ(s.Take(y.data(), static_cast<int>(y.size()) + 10), static_cast<int>(y.size()));
    ASSERT_GE(y.size(), want.size()) << Name(c);
    y.resize(want.size());
    EXPECT_LE(MaxDiff(y, want), 1) << Name(c);
  }
  // One block longer than the filter's piece: filtered in pieces of 14000.
  std::vector<short> big = Reference("input");
  // 20000 samples exceed one piece and split into 14000 and 6000, so the join between pieces is
  // crossed once.
  big.resize(20000);
  CSmartResampler s;
  s.SetRates(22050, 44100);
  s.Process(big.data(), 20000);
  // Nothing has been taken yet, so the count after the closing call is the whole output: 20000
  // doubled, with no sample lost or added at the join.
  EXPECT_EQ(s.Process(nullptr, 0), 40000);
}

}  // namespace
