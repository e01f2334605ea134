// Wave-file library: files from SoX read sample for sample, files we write
// read back by SoX, the open modes, the 16-bit view of 8-bit files, float
// I/O, write-to-block, reversing and copying, and refusal of bad files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/core/MessageSink.h"
#include "platform/wavefile/WaveFile.h"
#include "support/TestSupport.h"
#include "support/WaveFixture.h"

using namespace testsupport;

namespace {

// The sample bytes of a canonical 44-byte-header file made by SoX.
Bytes DataOf(const Bytes& wav) { return Bytes(wav.begin() + 44, wav.end()); }

// ASSERT_EQ only returns from this helper, which is why it is void. After a failed sox run the
// calling test carries on, and its next step meets a missing file.
void Sox(const std::string& args) {
  const CommandResult r = RunCommand("sox " + args);
  ASSERT_EQ(r.exitCode, 0) << args << "\n" << r.output;
}
// Returns a string, so it has to use EXPECT rather than ASSERT. The trailing newline is cut off so
// that the result compares equal to a plain number: "11025\n" becomes "11025".
std::string Soxi(const std::string& flag, const std::string& path) {
  CommandResult r = RunCommand("soxi " + flag + " " + ShellQuote(path));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' ')) r.output.pop_back();
  return r.output;
}

// Reads from the current position and expects the whole file, so call it before any other read or
// seek. GetDataLength counts frames, hence the factor for channels. The buffer holds shorts, so an
// 8-bit file needs SetConvert8(1) first; GetHeader(false) describes that same view.
std::vector<short> ReadAll16(CWaveFile& f) {
  std::vector<short> out(static_cast<size_t>(f.GetDataLength()) * f.GetHeader(false).channels);
  const int got = f.Read(out.data(), f.GetDataLength());
  EXPECT_EQ(got, f.GetDataLength());
  return out;
}

// Starts at -32768, climbs by step and wraps at 65536: with step 37 the values are -32768, -32731
// and so on, and sample 1772 wraps to -32740. A shorter ramp is a prefix of a longer one with the
// same step, so tests can build expected contents by calling it again. n = 0 gives an empty
// vector.
std::vector<short> Ramp(int n, int step = 37) {
  std::vector<short> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<short>((i * step) % 65536 - 32768);
  return s;
}

// Takes channels before rate, while PcmFormat takes the rate first. A test that compares sizes as
// well has to fill in dataSize and riffSize itself.
WAVEHEADERSTRUCT Header(int ch, int rate, int bits) {
  return WAVEHEADERSTRUCT(PcmFormat(static_cast<unsigned>(rate), ch, bits));
}

// Writes a 16-bit file of the given interleaved samples through CWaveFile.
void WriteWave(const std::string& path, int ch, const std::vector<short>& s, int rate = 8000) {
  // Mode 4098 empties a file that is already there. The header has to be set before the first
  // Write, because it fixes how many bytes a frame has. Write counts frames, so the sample count
  // is divided by the channels: 2002 stereo samples are 1001 frames.
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 4098)) << f.GetErrorText().GetString();
  ASSERT_TRUE(f.SetHeader(Header(ch, rate, 16)));
  const int frames = static_cast<int>(s.size()) / ch;
  ASSERT_EQ(f.Write(s.data(), frames), frames);
  ASSERT_TRUE(f.Close());
}

// gtest builds a new fixture object for each test, so each one has its own directory and names
// such as "r.wav" cannot clash between tests.
class WaveFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string F(const std::string& name) { return dir.File(name); }
};

// --- SoX interoperability ---------------------------------------------------

struct SoxCase {
  const char* name;
  int bits;
  int channels;
};

// SoX acts as the independent judge here: it makes the file, soxi states its properties, and its
// own decoding to 16 bits is compared with what CWaveFile returns.
TEST_F(WaveFileTest, SoxFilesReadSampleForSampleAsSoxDecodesThem) {
  const SoxCase cases[] = {{"m8", 8, 1}, {"s8", 8, 2}, {"m16", 16, 1}, {"s16", 16, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = F(std::string(c.name) + ".wav");
    // WAV stores 8-bit samples unsigned and 16-bit samples signed, so the encoding follows the bit
    // depth. 0.2 s at 11025 Hz gives 2205 frames.
    Sox("-n -r 11025 -b " + std::to_string(c.bits) + (c.bits == 8 ? " -e unsigned" : " -e signed") + " -c " +
        std::to_string(c.channels) + " " + path + " synth 0.2 sine 300 sine 1250 gain -2");
    CWaveFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 0)) << f.GetErrorText().GetString();
    // Set for the 16-bit files too, where the view and the file agree. For the 8-bit ones it makes
    // ReadAll16 receive shorts, while GetHeader(true) goes on reporting the 8 bits that soxi sees.
    f.SetConvert8(1);
    const WAVEHEADERSTRUCT real = f.GetHeader(true);
    EXPECT_EQ(std::to_string(real.channels), Soxi("-c", path));
    EXPECT_EQ(std::to_string(real.sampleRate), Soxi("-r", path));
    EXPECT_EQ(std::to_string(real.bitsPerSample), Soxi("-b", path));
    // soxi -s counts samples per channel, which is the same thing as frames, so no factor for
    // channels is needed.
    EXPECT_EQ(std::to_string(f.GetDataLength()), Soxi("-s", path));
    EXPECT_EQ(ReadAll16(f), SoxRaw16(path));
  }
}

// An extensible PCM header, a LIST chunk of odd size (with its pad byte) and
// an unknown chunk between fmt and data: the samples are still SoX's.
TEST_F(WaveFileTest, WalksChunksAndTakesExtensiblePcm) {
  const std::string plain = F("plain.wav");
  Sox("-n -r 22050 -b 16 -c 2 " + plain + " synth 0.1 sine 440 sine 660");
  const Bytes data = DataOf(ReadBytes(plain));
  Bytes list{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T'};
  // The comment text has 7 bytes, so a zero pads it to an even length inside the list: 8 + 4 + 7 +
  // 1 = 20 bytes. The odd-sized chunk that the walk has to step over is "xtra" with 3 bytes; a
  // reader that ignored its pad byte would look for "data" one byte too early.
  Put32(list, 7);
  for (char c : std::string("comment")) list.push_back(static_cast<unsigned char>(c));
  list.push_back(0);
  const std::string ext = F("ext.wav");
  WriteBytes(ext, Riff({Chunk("fmt ", FmtExtensible(1, 2, 22050, 16)), Chunk("LIST", list),
                        Chunk("xtra", {1, 2, 3}), Chunk("data", data)}));

  CWaveFile f;
  ASSERT_TRUE(f.Open(ext.c_str(), 0)) << f.GetErrorText().GetString();
  EXPECT_TRUE(f.IsExtensible());
  // The extensible tag is resolved to the format it wraps, so callers can test for plain PCM;
  // IsExtensible still tells the two kinds of file apart.
  EXPECT_EQ(f.GetHeader(true).formatTag, WAVE_FORMAT_PCM);
  // Two channels of 2 bytes make 4 bytes a frame: 0.1 s at 22050 Hz is 2205 frames or 8820 bytes.
  EXPECT_EQ(f.GetDataLength(), static_cast<int>(data.size() / 4));
  EXPECT_EQ(ReadAll16(f), SoxRaw16(plain));
  EXPECT_EQ(SoxRaw16(ext), SoxRaw16(plain));  // the hand-made file is one SoX reads too
}

// What CWaveFile writes, SoX reads back as written; an odd-sized 8-bit data
// chunk gets its pad byte and the RIFF size covers it.
TEST_F(WaveFileTest, FilesWeWriteAreReadBackBySox) {
  const std::string s16 = F("w16.wav");
  const std::vector<short> stereo = Ramp(2 * 1001);
  WriteWave(s16, 2, stereo, 44100);
  EXPECT_EQ(Soxi("-c", s16), "2");
  EXPECT_EQ(Soxi("-r", s16), "44100");
  EXPECT_EQ(Soxi("-b", s16), "16");
  EXPECT_EQ(Soxi("-s", s16), "1001");
  EXPECT_EQ(SoxRaw16(s16), stereo);

  const std::string m8 = F("w8.wav");
  // An odd number of mono 8-bit frames gives an odd data chunk, which is what calls for the pad
  // byte.
  std::vector<short> mono = Ramp(1001, 1111);
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(m8.c_str(), 4098));
    ASSERT_TRUE(f.SetHeader(Header(1, 8000, 8)));
    // Without this Write would take the buffer as 8-bit samples; with it the shorts are narrowed
    // on their way to the file.
    f.SetConvert8(1);
    ASSERT_EQ(f.Write(mono.data(), 1001), 1001);
    ASSERT_TRUE(f.Close());
  }
  const Bytes b = ReadBytes(m8);
  ASSERT_EQ(b.size(), 44u + 1001 + 1);
  // The RIFF size leaves out the first 8 bytes of the file: 1046 - 8 = 1038. Three of the field's
  // four little-endian bytes are enough for a file this small.
  EXPECT_EQ(b[4] | (b[5] << 8) | (b[6] << 16), static_cast<int>(b.size() - 8));
  EXPECT_EQ(Soxi("-b", m8), "8");
  EXPECT_EQ(Soxi("-s", m8), "1001");
  // The shift rounds down, also for negative values: the ramp's second sample, -31657, becomes
  // -124 and reads back as -31744.
  for (short& v : mono) v = static_cast<short>((v >> 8) * 256);  // what 8 bits keep
  EXPECT_EQ(SoxRaw16(m8), mono);
}

// --- header, modes, position ------------------------------------------------

TEST_F(WaveFileTest, HeaderRoundTripAndPositions) {
  const std::string path = F("h.wav");
  WriteWave(path, 2, Ramp(2 * 500), 32000);
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 0));
  WAVEHEADERSTRUCT expect = Header(2, 32000, 16);
  // 500 stereo 16-bit frames take 2000 bytes. The RIFF size adds the 36 header bytes that follow
  // its own field, giving 2036 for a file of 2044 bytes.
  expect.dataSize = 500 * 4;
  expect.riffSize = 36 + expect.dataSize;
  WAVEHEADERSTRUCT got;
  f.GetHeader(&got, true);
  EXPECT_TRUE(got == expect);
  EXPECT_TRUE(f.GetHeader(false) == expect);
  EXPECT_EQ(f.GetHeaderSize(), 44);
  EXPECT_EQ(f.GetFileName(), CString(path.c_str()));
  const tWAVEFORMATEX wf = f.GetWaveFormatEx();
  EXPECT_EQ(wf.nBlockAlign, 4);
  EXPECT_EQ(wf.nAvgBytesPerSec, 128000u);

  // Seek by origin, clamped to the data; reads stop at the end.
  EXPECT_EQ(f.Seek(100, 0), 100);
  // These calls build on each other, so their order matters: 100 - 30 = 70 from the current
  // position, then 500 - 10 = 490 from the end. After that 490 - 1000 is held at 0 and 1000 is
  // held at 500. An unknown origin gives -1.
  EXPECT_EQ(f.Seek(-30, 1), 70);
  EXPECT_EQ(f.Seek(-10, 2), 490);
  EXPECT_EQ(f.Seek(-1000, 1), 0);
  EXPECT_EQ(f.Seek(1000, 0), 500);
  EXPECT_EQ(f.Seek(0, 7), -1);
  f.Seek(490, 0);
  short buf[2 * 20];
  EXPECT_EQ(f.Read(buf, 20), 10);
  // The samples are interleaved, so the left sample of frame 490 is at index 980.
  EXPECT_EQ(buf[0], Ramp(2 * 500)[2 * 490]);
  EXPECT_EQ(f.GetCurPos(), 500);
  EXPECT_EQ(f.Read(buf, 20), 0);
  EXPECT_EQ(f.Write(buf, 1), 0);  // read-only
  EXPECT_EQ(f.SetHeader(Header(1, 8000, 16)), 0);
}

// In mode 2 the file keeps its layout: setting an equal header neither moves the data nor drops
// the other chunks, and a write replaces just the frames it covers.
TEST_F(WaveFileTest, ReadWriteModeChangesDataInPlaceAndKeepsOtherChunks) {
  const std::string path = F("rw.wav");
  std::vector<short> s = Ramp(300);
  Bytes list{'I', 'N', 'F', 'O'};
  WriteBytes(path, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("LIST", list), Chunk("data", Samples16(s)),
                         Chunk("junk", {9, 9, 9})}));
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 2));
    // The data starts after 12 bytes of RIFF header, 24 of fmt, 12 of LIST and the 8-byte data
    // chunk header, 56 in all.
    EXPECT_EQ(f.GetHeaderSize(), 56);
    EXPECT_TRUE(f.SetHeader(Header(1, 8000, 16)));  // same format: nothing changes
    f.Seek(100, 0);
    const std::vector<short> z(50, 7);
    EXPECT_EQ(f.Write(z.data(), 50), 50);
    ASSERT_TRUE(f.Close());
  }
  for (int i = 100; i < 150; ++i) s[static_cast<size_t>(i)] = 7;
  EXPECT_EQ(SoxRaw16(path), s);
  const Bytes b = ReadBytes(path);
  // The junk chunk ends the file with an 8-byte header, 3 bytes and a pad byte, so its name is
  // found 12 bytes before the end.
  EXPECT_EQ(std::string(b.end() - 12, b.end() - 8), "junk");
}

// Mode 6 opens an existing file without emptying it. What happens to the old contents depends on
// SetHeader: calling it starts the data again under a 44-byte header, and leaving it out keeps the
// frames that are there.
TEST_F(WaveFileTest, WriteIntoExistingFile) {
  // An empty file (as GetTempName leaves it) becomes a wave file.
  const std::string tmp = F("empty.wav");
  WriteBytes(tmp, {});
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(tmp.c_str(), 6)) << f.GetErrorText().GetString();
    // There is no header in an empty file, and opening it does not add one; the 44 bytes count
    // from SetHeader on.
    EXPECT_EQ(f.GetHeaderSize(), 0);
    ASSERT_TRUE(f.SetHeader(Header(1, 8000, 16)));
    EXPECT_EQ(f.GetHeaderSize(), 44);
    const std::vector<short> s = Ramp(100);
    EXPECT_EQ(f.Write(s.data(), 100), 100);
    ASSERT_TRUE(f.Close());
  }
  EXPECT_EQ(SoxRaw16(tmp), Ramp(100));

  // A longer file of another format: the new header starts the data afresh
  // and nothing of the old file is left behind.
  const std::string old = F("old.wav");
  WriteWave(old, 2, Ramp(2 * 5000));
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(old.c_str(), 6));
    ASSERT_TRUE(f.SetHeader(Header(1, 8000, 16)));
    const std::vector<short> s = Ramp(10, 3);
    EXPECT_EQ(f.Write(s.data(), 10), 10);
    ASSERT_TRUE(f.Close());
  }
  EXPECT_EQ(ReadBytes(old).size(), 44u + 20);
  EXPECT_EQ(SoxRaw16(old), Ramp(10, 3));

  // Without a new header the frames land in the existing data.
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(old.c_str(), 6));
    EXPECT_EQ(f.GetDataLength(), 10);
    // Four frames from position 8 in a file of 10 overwrite frames 8 and 9 and add two more, so
    // the length grows to 12.
    f.Seek(8, 0);
    const short s[4] = {1, 2, 3, 4};
    EXPECT_EQ(f.Write(s, 4), 4);
    ASSERT_TRUE(f.Close());
  }
  std::vector<short> expect = Ramp(10, 3);
  expect[8] = 1;
  expect[9] = 2;
  expect.push_back(3);
  expect.push_back(4);
  EXPECT_EQ(SoxRaw16(old), expect);

  // A file of the same format but with chunks before its data is given the
  // 44-byte layout that a sink checks for.
  const std::string listed = F("listed.wav");
  WriteBytes(listed, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("LIST", {'I', 'N', 'F', 'O'}),
                           Chunk("data", Samples16(Ramp(500)))}));
  {
    CWaveFile g;
    ASSERT_TRUE(g.Open(listed.c_str(), 6));
    // The format is the same as the file's, yet in this mode the header is laid out anew and the
    // 500 old frames go. Mode 2 would keep a layout like this one, as the read-write test shows.
    ASSERT_TRUE(g.SetHeader(Header(1, 8000, 16)));
    EXPECT_EQ(g.GetHeaderSize(), 44);
    const std::vector<short> s = Ramp(20, 5);
    EXPECT_EQ(g.Write(s.data(), 20), 20);
    ASSERT_TRUE(g.Close());
  }
  EXPECT_EQ(SoxRaw16(listed), Ramp(20, 5));

  // Create truncates.
  CWaveFile f;
  ASSERT_TRUE(f.Open(old.c_str(), 4098));
  ASSERT_TRUE(f.Close());
  // No SetHeader was called, so Close has no header to write and the file stays empty.
  EXPECT_EQ(ReadBytes(old).size(), 0u);
}

// --- conversions --------------------------------------------------------------

TEST_F(WaveFileTest, Convert8GivesA16BitView) {
  const std::string path = F("e.wav");
  const Bytes raw{0, 1, 127, 128, 129, 255};
  WriteBytes(path, Riff({Chunk("fmt ", Fmt(1, 2, 8000, 8)), Chunk("data", raw)}));
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 2));
  EXPECT_EQ(f.SetConvert8(1), 0);
  // Both headers describe the same 3 stereo frames. The view doubles each size: 4 bytes a frame
  // against 2, 32000 bytes a second against 16000, and 12 data bytes for the 6 in the file.
  const WAVEHEADERSTRUCT view = f.GetHeader(false), real = f.GetHeader(true);
  EXPECT_EQ(view.bitsPerSample, 16);
  EXPECT_EQ(view.blockAlign, 4);
  EXPECT_EQ(view.byteRate, 32000u);
  EXPECT_EQ(view.dataSize, 12u);
  EXPECT_EQ(real.bitsPerSample, 8);
  EXPECT_EQ(real.blockAlign, 2);
  EXPECT_EQ(real.byteRate, 16000u);
  EXPECT_EQ(f.GetDataLength(), 3);

  short s[6];
  ASSERT_EQ(f.Read(s, 3), 3);
  // Each byte b becomes (b - 128) * 256: 0 gives -32768, 127 gives -256 and 128 gives 0. The
  // highest is 255 with 32512, so 32767 does not occur in the view.
  const short widened[6] = {-32768, -32512, -256, 0, 256, 32512};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], widened[i]) << i;

  // Back to 8 bits: (s >> 8) + 128, the shift rounding toward minus infinity.
  const short out[6] = {-32768, -1, 0, 255, 256, 32767};
  // Reading has moved the position to the end, so it must go back for the write to replace the
  // same three frames.
  f.Seek(0, 0);
  ASSERT_EQ(f.Write(out, 3), 3);
  ASSERT_TRUE(f.Close());
  const Bytes b = ReadBytes(path);
  EXPECT_EQ(Bytes(b.begin() + 44, b.end()), (Bytes{0, 127, 128, 128, 129, 255}));
}

// The order matters because converting a float outside the range of the integer type is undefined
// in C++, so the limits have to come first. NaN compares false with any limit and therefore needs
// an answer of its own, which is 0.
TEST(SafeFloat, ClampsThenTruncatesTowardZero) {
  const struct {
    float in;
    short out;
  } cases[] = {{0.0f, 0},         {1.9f, 1},         {-1.9f, -1},         {32766.9f, 32766},
               {32767.5f, 32767}, {40000.0f, 32767}, {-32768.5f, -32768}, {-1e9f, -32768},
               {NAN, 0},          {INFINITY, 32767}, {-INFINITY, -32768}};
  for (const auto& c : cases) EXPECT_EQ(safefloat2int16(c.in), c.out) << c.in;
}

TEST_F(WaveFileTest, FloatFramesUseThe16BitScale) {
  const std::string path = F("f.wav");
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 4098));
  ASSERT_TRUE(f.SetHeader(Header(2, 8000, 16)));
  // The floats are on the scale of 16-bit samples, not -1 to 1. Values out of range are clamped,
  // fractions are cut toward zero and NaN is stored as 0.
  const float in[6] = {40000.0f, -40000.0f, 1.9f, -1.9f, 12345.0f, NAN};
  ASSERT_EQ(f.WriteFloat(in, 3), 3);
  f.Seek(0, 0);
  float back[6];
  ASSERT_EQ(f.ReadFloat(back, 3), 3);
  const float expect[6] = {32767, -32768, 1, -1, 12345, 0};
  // Exact comparison is right here, since a float holds each 16-bit integer without rounding.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], expect[i]) << i;
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(SoxRaw16(path), (std::vector<short>{32767, -32768, 1, -1, 12345, 0}));

  // 8-bit files read as floats in the same scale.
  const std::string p8 = F("f8.wav");
  WriteBytes(p8, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("data", {0, 128, 255})}));
  CWaveFile g;
  ASSERT_TRUE(g.Open(p8.c_str(), 0));
  // SetConvert8 is not called for this file: ReadFloat widens 8-bit samples by itself, so 0
  // becomes -32768 and 255 becomes 32512.
  float v[3];
  ASSERT_EQ(g.ReadFloat(v, 3), 3);
  EXPECT_EQ(v[0], -32768.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 32512.0f);
}

// --- write-to-block -----------------------------------------------------------

TEST_F(WaveFileTest, WriteToBlockKeepsWritesInsideTheBlockAndCountsTheRest) {
  // As a length-keeping render does: the extra tail frames are swallowed.
  const std::string path = F("b.wav");
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 4098));
    ASSERT_TRUE(f.SetHeader(Header(1, 8000, 16)));
    // The end of the block is exclusive. The second write has room for 300 of its 700 frames, and
    // the other 400 are dropped. It still returns 700, so a caller that checks for short writes
    // does not take the dropped tail for a full disk.
    f.SetWriteToBlock(1, 0, 1000);
    const std::vector<short> s = Ramp(700);
    EXPECT_EQ(f.Write(s.data(), 700), 700);
    EXPECT_EQ(f.Write(s.data(), 700), 700);
    EXPECT_EQ(f.GetDataLength(), 1000);
    ASSERT_TRUE(f.Close());
  }
  std::vector<short> expect = Ramp(700);
  const std::vector<short> head = Ramp(300);
  expect.insert(expect.end(), head.begin(), head.end());
  EXPECT_EQ(SoxRaw16(path), expect);

  // Into the middle of an existing file: only frames 100..199 change.
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 6));
    // The position counts from the start of the file, not of the block. The first 150 frames cover
    // 0 to 149 and store 100 to 149; the next 150 cover 150 to 299 and store 150 to 199.
    f.SetWriteToBlock(1, 100, 200);
    const std::vector<short> ones(150, 1);
    EXPECT_EQ(f.Write(ones.data(), 150), 150);
    EXPECT_EQ(f.Write(ones.data(), 150), 150);
    ASSERT_TRUE(f.Close());
  }
  for (int i = 100; i < 200; ++i) expect[static_cast<size_t>(i)] = 1;
  EXPECT_EQ(SoxRaw16(path), expect);

  // A block beyond the end of an 8-bit file: the frames before it are
  // silence (0x80), not a hole of zero bytes.
  const std::string p8 = F("b8.wav");
  {
    CWaveFile f;
    ASSERT_TRUE(f.Open(p8.c_str(), 4098));
    ASSERT_TRUE(f.SetHeader(Header(1, 8000, 8)));
    f.SetWriteToBlock(1, 100, 200);
    const Bytes s(150, 200);
    EXPECT_EQ(f.Write(s.data(), 150), 150);
    ASSERT_TRUE(f.Close());
  }
  // Of the 150 frames written, the first 100 lie before the block and are dropped, leaving silence
  // in their place; the last 50 are stored. The file ends there, as the rest of the block up to
  // 200 is not filled.
  Bytes want(100, 0x80);
  want.insert(want.end(), 50, 200);
  EXPECT_EQ(DataOf(ReadBytes(p8)), want);
}

// --- reverse, copy, min/max ---------------------------------------------------

TEST_F(WaveFileTest, ReverseFileReversesFramesInPlace) {
  for (int frames : {0, 1, 2, 7, 40000}) {  // 40000 stereo frames span several blocks
    SCOPED_TRACE(frames);
    const std::string path = F("r.wav");
    const std::vector<short> s = Ramp(2 * frames, 7);
    WriteWave(path, 2, s);
    CWaveFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 2));
    // The last frame is part of the range, hence the - 1. For an empty file the range is 0 to -1,
    // which counts as a success with nothing to do.
    EXPECT_TRUE(ReverseFile(0, f.GetDataLength() - 1, &f, nullptr));
    ASSERT_TRUE(f.Close());
    std::vector<short> expect;
    for (int i = frames - 1; i >= 0; --i) {
      // Frames change places but the two samples in a frame keep their order; reversing single
      // samples would swap left and right.
      expect.push_back(s[static_cast<size_t>(2 * i)]);
      expect.push_back(s[static_cast<size_t>(2 * i + 1)]);
    }
    EXPECT_EQ(SoxRaw16(path), expect);
  }
  // A part of a file, and a file open for reading only.
  const std::string path = F("part.wav");
  WriteWave(path, 1, {0, 1, 2, 3, 4, 5});
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 0));
  EXPECT_FALSE(ReverseFile(1, 4, &f, nullptr));
  // The object is still open for reading here; Open can be called again on it without a Close.
  ASSERT_TRUE(f.Open(path.c_str(), 2));
  // Both ends are included, so frames 1 to 4 turn round while 0 and 5 stay where they are.
  EXPECT_TRUE(ReverseFile(1, 4, &f, nullptr));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(SoxRaw16(path), (std::vector<short>{0, 4, 3, 2, 1, 5}));
}

TEST_F(WaveFileTest, CopyFileWaveCopiesARangeOfFrames) {
  const std::string src = F("src.wav"), dst = F("dst.wav");
  const std::vector<short> s = Ramp(2 * 3000, 11);
  WriteWave(src, 2, s, 22050);
  CWaveFile in, out;
  ASSERT_TRUE(in.Open(src.c_str(), 0));
  ASSERT_TRUE(out.Open(dst.c_str(), 4098));
  // The destination has no header yet and takes the source's format, which the rate check on the
  // finished file confirms. The start and count are in frames, so 1000 and 1500 are samples 2000
  // to 4999.
  EXPECT_EQ(CopyFileWave(&in, &out, 1000, 1500), 1500);
  // A count of -1 copies to the end of the source: 3000 - 2900 = 100 frames, placed after those
  // already copied.
  EXPECT_EQ(CopyFileWave(&in, &out, 2900, -1), 100);
  ASSERT_TRUE(out.Close());
  std::vector<short> expect(s.begin() + 2000, s.begin() + 5000);
  expect.insert(expect.end(), s.begin() + 5800, s.end());
  EXPECT_EQ(SoxRaw16(dst), expect);
  EXPECT_EQ(Soxi("-r", dst), "22050");

  CWaveFile mono;
  ASSERT_TRUE(mono.Open(dst.c_str(), 4098));
  ASSERT_TRUE(mono.SetHeader(Header(1, 22050, 16)));
  // This destination already has a header, and its channel count differs from the source's, so
  // nothing is copied.
  EXPECT_EQ(CopyFileWave(&in, &mono, 0, 10), 0);
}

TEST_F(WaveFileTest, GetDataGivesPerChannelMinimumAndMaximum) {
  const std::string path = F("g.wav");
  std::vector<short> s(2 * 10000, 5);
  s[2 * 123] = -20000;      // left minimum in the first block
  s[2 * 5000 + 1] = 17000;  // right maximum in the second block
  s[2 * 9999] = 300;
  WriteWave(path, 2, s);
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 0));
  // An arbitrary position, checked again after the scans: GetData has to leave it alone so that it
  // can be called between reads.
  f.Seek(77, 0);
  int mins[2], maxs[2];
  // The result is the number of frames scanned, and index 0 is the left channel. The samples not
  // set above are 5, so each planted value shows up only in its own block and channel.
  EXPECT_EQ(f.GetData(0, 1, 4096, mins, maxs, 0), 4096);
  EXPECT_EQ(mins[0], -20000);
  EXPECT_EQ(maxs[0], 5);
  EXPECT_EQ(mins[1], 5);
  EXPECT_EQ(maxs[1], 5);
  EXPECT_EQ(f.GetData(8192, 1, 4096, mins, maxs, 0), 10000 - 8192);  // cut at the end
  EXPECT_EQ(maxs[0], 300);
  EXPECT_EQ(f.GetData(4096, 1, 4096, mins, maxs, 0), 4096);
  EXPECT_EQ(maxs[1], 17000);
  // A start at the end of the data scans nothing, and the arrays keep what the previous call put
  // there. Callers have to look at the count before using them.
  EXPECT_EQ(f.GetData(10000, 1, 4096, mins, maxs, 0), 0);
  EXPECT_EQ(maxs[1], 17000);  // untouched
  EXPECT_EQ(f.GetCurPos(), 77);

  // 8-bit: the 16-bit view under SetConvert8, else the file's own values.
  const std::string p8 = F("g8.wav");
  WriteBytes(p8, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 8)), Chunk("data", {128, 10, 250, 128})}));
  CWaveFile g;
  ASSERT_TRUE(g.Open(p8.c_str(), 0));
  g.SetConvert8(1);
  EXPECT_EQ(g.GetData(0, 1, 4096, mins, maxs, 0), 4);
  EXPECT_EQ(mins[0], (10 - 128) * 256);
  EXPECT_EQ(maxs[0], (250 - 128) * 256);
  // A last argument of 1 asks for the file's own bytes even while SetConvert8 is on: 10 and 250 in
  // place of -30208 and 31232.
  EXPECT_EQ(g.GetData(0, 1, 4096, mins, maxs, 1), 4);
  EXPECT_EQ(mins[0], 10);
  EXPECT_EQ(maxs[0], 250);
}

TEST_F(WaveFileTest, TempNamesAreFreshFilesInTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // A copy is needed because setenv may invalidate the pointer that getenv returned. The variable
  // is put back before the checks, as it belongs to the whole process.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir.Path().c_str(), 1);
  const CString a = CWaveFile::GetTempName(), b = CWaveFile::GetTempName();
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_NE(a, b);
  for (const CString& n : {a, b}) {
    EXPECT_EQ(std::string(n.GetString()).rfind(dir.Path() + "/", 0), 0u) << n.GetString();
    // The name comes with an empty file already created, which reserves it; this is why it is
    // opened below with a mode that accepts an empty file.
    EXPECT_TRUE(Exists(n.GetString()));
  }
  // A temporary name is what the two-pass render writes into with mode 6.
  CWaveFile f;
  ASSERT_TRUE(f.Open(a, 6));
  EXPECT_TRUE(f.SetHeader(Header(1, 8000, 16)));
  EXPECT_TRUE(f.Close());
}

// --- damaged and unsupported files --------------------------------------------

TEST_F(WaveFileTest, RefusesWhatItCannotReadNamingFileAndReason) {
  const std::string s24 = F("s24.wav"), flt = F("flt.wav"), ch3 = F("ch3.wav"), adpcm = F("adpcm.wav");
  Sox("-n -r 8000 -b 24 -c 1 " + s24 + " synth 0.01 sine 300");
  Sox("-n -r 8000 -b 32 -e float -c 1 " + flt + " synth 0.01 sine 300");
  Sox("-n -r 8000 -b 16 -c 3 " + ch3 + " synth 0.01 sine 300");
  Sox("-n -r 8000 -e ima-adpcm -c 1 " + adpcm + " synth 0.01 sine 300");
  // Cutting this file at 30 bytes ends it inside the fmt chunk, which runs to byte 36.
  const Bytes good = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples16(Ramp(100)))});
  struct Case {
    const char* name;
    Bytes bytes;  // empty with a sox file
    std::string soxFile;
    const char* reason;
  } cases[] = {
      {"empty", {}, "", "empty"},
      {"tiny", {'R', 'I', 'F', 'F', 4, 0}, "", "too short"},
      {"cut header", Bytes(good.begin(), good.begin() + 30), "", "truncated"},
      {"garbage", Bytes(1000, 0x5A), "", "not a RIFF/WAVE"},
      {"no data", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16))}), "", "no 'data' chunk"},
      {"no fmt", Riff({Chunk("data", {1, 2, 3, 4})}), "", "no 'fmt ' chunk"},
      {"ext float", Riff({Chunk("fmt ", FmtExtensible(3, 1, 8000, 32)), Chunk("data", {0, 0, 0, 0})}), "",
       "floating-point"},
      {"bad align",
       Riff({Chunk("fmt ",
                   [] {
                     Bytes b = Fmt(1, 2, 8000, 16);
                     // Byte 12 of the fmt data is the low byte of the block align. Two channels of
                     // 16 bits need 4, so 3 contradicts the other fields.
                     b[12] = 3;
                     return b;
                   }()),
             Chunk("data", {0, 0, 0, 0})}),
       "", "block align"},
      // A damaged rate would make processors size their work by it.
      {"rate 0", Riff({Chunk("fmt ", Fmt(1, 1, 0, 16)), Chunk("data", {0, 0})}), "", "0 Hz is outside"},
      {"rate 4 GHz", Riff({Chunk("fmt ", Fmt(1, 1, 4294967295u, 16)), Chunk("data", {0, 0})}), "",
       "4294967295 Hz is outside 1 Hz ... 768 kHz"},
      {"rate 768001", Riff({Chunk("fmt ", Fmt(1, 1, 768001, 16)), Chunk("data", {0, 0})}), "",
       "768001 Hz is outside"},
      {"24-bit", {}, s24, "24-bit samples are not supported"},
      {"float", {}, flt, "floating-point"},
      {"3 channels", {}, ch3, "3 channels are not supported"},
      {"adpcm", {}, adpcm, "compressed format (format tag 0x0011)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.soxFile;
    // Cases without a SoX file are written from their bytes. The "empty" case has neither, so it
    // becomes a file of zero bytes.
    if (path.empty()) {
      path = F(std::string(c.name) + ".wav");
      WriteBytes(path, c.bytes);
    }
    CWaveFile f;
    EXPECT_EQ(f.Open(path.c_str(), 0), 0);
    const std::string text = f.GetErrorText().GetString();
    EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_FALSE(f.IsOpen());
    // These refusals come from the contents and not from the system, so the cause is generic. A
    // file that cannot be opened carries the system's error number instead, as the missing file
    // below does.
    const CFileException e = f.MakeException();
    EXPECT_EQ(e.m_cause, CFileException::genericException);
    EXPECT_EQ(std::string(e.m_strFileName.GetString()), path);
    EXPECT_EQ(std::string(e.GetErrorMessage().GetString()), text);
  }
  CWaveFile f;
  EXPECT_EQ(f.Open(F("missing.wav").c_str(), 0), 0);
  EXPECT_NE(std::string(f.GetErrorText().GetString()).find("No such file"), std::string::npos);
  EXPECT_EQ(f.MakeException().m_lOsError, ENOENT);
  EXPECT_EQ(f.Open(dir.Path().c_str(), 0), 0);
  EXPECT_EQ(f.Open(F("x.wav").c_str(), 5), 0);
}

TEST_F(WaveFileTest, RatesAtTheLimitsAreTakenAndWrittenOthersAreNot) {
  for (unsigned rate : {1u, 768000u}) {
    const std::string path = F("r" + std::to_string(rate) + ".wav");
    WriteBytes(path, Riff({Chunk("fmt ", Fmt(1, 1, rate, 16)), Chunk("data", {1, 0})}));
    CWaveFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 0)) << f.GetErrorText().GetString();
    EXPECT_EQ(f.GetHeader(true).sampleRate, rate);
  }
  CWaveFile out;
  ASSERT_TRUE(out.Open(F("w.wav").c_str(), 4098));
  // SetHeader applies the same upper limit as Open, so a file that could not be opened again is
  // not written.
  EXPECT_EQ(out.SetHeader(Header(1, 768001, 16)), 0);
  EXPECT_NE(std::string(out.GetErrorText().GetString()).find("768001 Hz"), std::string::npos);
}

// More than 2^31 frames: the true count is available (the int count stops at
// INT_MAX). The file is sparse, so it costs no disk.
TEST_F(WaveFileTest, CountsFramesBeyondTwoToThe31) {
  // The count, 2147483658, still fits the unsigned 32-bit size field of the data chunk but not an
  // int.
  const std::int64_t frames = (std::int64_t{1} << 31) + 10;
  Bytes head = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 8))});
  // The data chunk's name and size are added by hand, because building the chunk in the usual way
  // would need its 2 GiB of samples in memory. truncate then extends the file to its full length
  // without writing them.
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  Put32(head, static_cast<unsigned>(frames));
  head[4] = head[5] = head[6] = head[7] = 0xFF;  // RIFF size unknown: ignored
  const std::string path = F("big.wav");
  WriteBytes(path, head);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(head.size() + frames)), 0);
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 0)) << f.GetErrorText().GetString();
  EXPECT_EQ(f.GetTotalFrames64(), frames);
  EXPECT_EQ(f.GetTotalFrames(), INT_MAX);
}

// A data size of 0 or one past the end of the file: the frames present are
// read, and the message sink is told.
TEST_F(WaveFileTest, TakesTheFramesPresentWhenTheDataSizeIsWrong) {
  // 250 stereo frames of 4 bytes make 1000 bytes. Cutting 3 bytes leaves 997, which is 249 whole
  // frames and one byte that belongs to no complete frame and is not read.
  const Bytes samples = Samples16(Ramp(2 * 250));
  const struct {
    const char* name;
    long declared;
    size_t cut;
    int frames;
    const char* says;
  } cases[] = {{"zero", 0, 0, 250, "the data size field is 0; reading the 250 frames present"},
               {"past end", 1400, 0, 250, "declares 1400 bytes but only 1000 are present"},
               {"cut", -1, 3, 249, "(the file is truncated); reading the 249 frames present"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = F(std::string(c.name) + ".wav");
    Bytes b = Riff({Chunk("fmt ", Fmt(1, 2, 8000, 16)), Chunk("data", samples, c.declared)});
    b.resize(b.size() - c.cut);
    WriteBytes(path, b);
    // Has to exist before Open, which is when the message is sent. A new one in each round keeps
    // the count at 1.
    MessageCapture messages;
    CWaveFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 0)) << f.GetErrorText().GetString();
    EXPECT_EQ(f.GetDataLength(), c.frames);
    const std::vector<short> all = Ramp(2 * 250);
    EXPECT_EQ(ReadAll16(f), std::vector<short>(all.begin(), all.begin() + 2 * c.frames));
    ASSERT_EQ(messages.Count(), 1u);
    EXPECT_TRUE(messages.Contains(path + ": ")) << messages.Messages()[0].text;
    EXPECT_TRUE(messages.Contains(c.says)) << messages.Messages()[0].text;
  }
  // Read-write mode repairs the sizes on Close.
  const std::string path = F("zero.wav");
  // Uses the file that the first case left behind. Opening and closing it is enough to replace the
  // size of 0, with no write in between; the field is at byte 40, after 12 bytes of RIFF header,
  // 24 of fmt and the chunk name.
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 2));
  ASSERT_TRUE(f.Close());
  const Bytes b = ReadBytes(path);
  EXPECT_EQ(b[40] | (b[41] << 8), 1000);
}

// Every prefix of a valid file and random damage to its header: either a
// refusal or frames that lie inside the file, never a crash (run under ASan).
TEST_F(WaveFileTest, NeverReadsPastTheEndOfDamagedFiles) {
  const Bytes good = Riff({Chunk("fmt ", FmtExtensible(1, 2, 8000, 16)), Chunk("LIST", {1, 2, 3}),
                           Chunk("data", Samples16(Ramp(2 * 64)))});
  const std::string path = F("d.wav");
  // The fixed seed gives the same damage on every run, so a failing trial can be repeated.
  std::mt19937 rng(1234);
  std::vector<short> buf(2 * 1024);
  for (size_t trial = 0; trial < good.size() + 400; ++trial) {
    Bytes b = good;
    if (trial < good.size()) {
      b.resize(trial);
    } else {
      // Once the prefixes are used up, 400 more trials overwrite up to four of the first 100
      // bytes, where the headers are.
      for (int k = 0; k < 4; ++k) b[rng() % 100] = static_cast<unsigned char>(rng());
    }
    WriteBytes(path, b);
    CWaveFile f;
    if (!f.Open(path.c_str(), 0)) {
      EXPECT_FALSE(f.GetErrorText().IsEmpty());
      continue;
    }
    // The real header is used because the bound is about bytes in the file; the 16-bit view would
    // count an 8-bit frame at twice its size.
    const WAVEHEADERSTRUCT h = f.GetHeader(true);
    ASSERT_LE(static_cast<size_t>(f.GetHeaderSize()) + static_cast<size_t>(f.GetDataLength()) * h.blockAlign,
              b.size());
    // Damage can turn the file into an 8-bit one. Under the view 512 stereo frames need 1024
    // shorts, well within the buffer.
    f.SetConvert8(1);
    while (f.Read(buf.data(), 512) > 0) {
    }
  }
}

TEST_F(WaveFileTest, WriteComesBackShortWhenTheDiskRefuses) {
  const std::string path = F("full.wav");
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 4098));
  ASSERT_TRUE(f.SetHeader(Header(1, 8000, 16)));
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with an error instead, just as on a full disk.
  const auto prevHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Room for the 44-byte header and 1000 frames of 2 bytes. Only the soft limit is lowered, so the
  // process may raise it again afterwards.
  small.rlim_cur = 44 + 2 * 1000;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::vector<short> s = Ramp(40000);
  const int written = f.Write(s.data(), 40000);
  const int again = f.Write(s.data(), 10);
  const int closed = f.Close();
  // The limit and the ignored signal are undone before any check, since child processes such as
  // sox inherit both. The results are kept in variables so that no failed assertion can leave
  // early with the limit in place.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prevHandler);
  EXPECT_EQ(written, 1000);
  EXPECT_EQ(again, 0);
  EXPECT_FALSE(closed);  // reports the failure ...
  EXPECT_NE(std::string(f.GetErrorText().GetString()).find("cannot write"), std::string::npos);
  EXPECT_EQ(SoxRaw16(path), Ramp(1000));  // ... and leaves a valid file of what was written
}

// Write-behind gathers writes of every size into runs that end on 256 KiB
// boundaries: the file holds what was written, in order, through writes
// that straddle runs, a jump elsewhere and back, and a read in between.
TEST_F(WaveFileTest, WriteBehindKeepsEveryWriteInPlace) {
  const std::string path = F("behind.wav");
  const std::vector<short> s = Ramp(400000, 13);
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 4098));
  EXPECT_EQ(f.SetWriteBehind(1), 0);
  ASSERT_TRUE(f.SetHeader(Header(1, 8000, 16)));
  int at = 0;
  // 256 KiB hold 131072 frames of 2 bytes, and the 44-byte header takes the room of 22. The sizes
  // lie around these numbers, so that writes begin and end on both sides of a run's boundary.
  // Together they come to 326246 frames.
  for (int n : {1, 21, 2047, 2048, 131072 - 22, 131073, 5, 60000, 1}) {
    ASSERT_EQ(f.Write(s.data() + at, n), n);
    at += n;
  }
  // Back to frame 10 and on again; then a read of what was written.
  ASSERT_EQ(f.Seek(10, 0), 10);
  // Writes the values that are already there, so the expected file is still the plain ramp, and a
  // write that landed elsewhere would show.
  ASSERT_EQ(f.Write(s.data() + 10, 5), 5);
  ASSERT_EQ(f.Seek(at, 0), at);
  std::vector<short> back(3);
  ASSERT_EQ(f.Seek(100, 0), 100);
  ASSERT_EQ(f.Read(back.data(), 3), 3);
  EXPECT_EQ(back, std::vector<short>(s.begin() + 100, s.begin() + 103));
  // The read moved the position to frame 103, so it has to return to the end before the remaining
  // 73754 frames are written.
  ASSERT_EQ(f.Seek(at, 0), at);
  ASSERT_EQ(f.Write(s.data() + at, 400000 - at), 400000 - at);
  EXPECT_EQ(f.GetDataLength(), 400000);
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(SoxRaw16(path), s);
}

// A refusal shows as a short count in the write that meets it, and in Close.
TEST_F(WaveFileTest, WriteBehindReportsTheDisksRefusal) {
  const std::string path = F("full-behind.wav");
  CWaveFile f;
  ASSERT_TRUE(f.Open(path.c_str(), 4098));
  f.SetWriteBehind(1);
  ASSERT_TRUE(f.SetHeader(Header(1, 8000, 16)));
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto prevHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Smaller than one 256 KiB run, so the refusal shows when gathered data goes to disk and not at
  // the write that crosses the limit. The 100 writes of 2000 frames come to 400000 bytes, enough
  // to complete the first run; the test leaves open which write comes back short.
  small.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::vector<short> s = Ramp(200000);
  int written = 0, shortAt = -1;
  for (int i = 0; i < 100 && shortAt < 0; ++i) {
    const int w = f.Write(s.data() + written, 2000);
    if (w < 2000) shortAt = i;
    written += w;
  }
  const int closed = f.Close();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, prevHandler);
  EXPECT_GE(shortAt, 0);
  EXPECT_FALSE(closed);
  EXPECT_NE(std::string(f.GetErrorText().GetString()).find("cannot write"), std::string::npos);
}

// --- plain files and messages ---------------------------------------------------

TEST_F(WaveFileTest, PlainAndMarksFiles) {
  const std::string path = F("marks.res");
  CDetFile d;
  ASSERT_TRUE(d.Open(path.c_str(), CWinFile::modeCreate | CWinFile::modeReadWrite));
  EXPECT_EQ(d.SetSafe(1), 0);
  std::vector<unsigned char> marks(20000);
  for (size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<unsigned char>(i * 7);
  EXPECT_EQ(d.Write(marks.data(), 20000), 20000);
  ASSERT_TRUE(d.Close());

  ASSERT_TRUE(d.Open(path.c_str(), CWinFile::modeRead));
  EXPECT_EQ(d.GetDataLength(), 20000);
  // Positions in these files are bytes, not frames, and Seek returns the new one.
  EXPECT_EQ(d.Seek(16384, CWinFile::begin), 16384);
  unsigned char got[100];
  EXPECT_EQ(d.Read(got, 100), 100);
  EXPECT_EQ(got[0], marks[16384]);
  EXPECT_EQ(got[99], marks[16483]);
  // Ten bytes before the end, so a request for 100 returns the 10 that are left.
  d.Seek(-10, CWinFile::end);
  EXPECT_EQ(d.Read(got, 100), 10);
  EXPECT_EQ(d.Write(got, 1), 0);  // read-only

  CWinFile w;
  EXPECT_FALSE(w.Open(F("none/x").c_str(), CWinFile::modeRead));
  EXPECT_NE(std::string(w.GetErrorText().GetString()).find("none/x: cannot open"), std::string::npos);
}

TEST(MCIErrorTest, ReportsTheCodeThroughTheMessageSink) {
  MessageCapture messages;
  MCIError(32);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_TRUE(messages.Contains("32"));
  EXPECT_TRUE(messages.Contains("wave format is not supported"));
  // The mask picks the icon bits out of the message box type, so the button flags do not affect
  // the check.
  EXPECT_EQ(messages.Messages()[0].type & 0xF0, MB_ICONHAND);
}

}  // namespace
