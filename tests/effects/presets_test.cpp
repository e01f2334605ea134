// The equalizer presets file: location, writer and reader, damaged files, and
// applying a preset defined for another band count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Utilities.h"
#include "effects/Equalizer.h"
#include "effects/EqualizerPresets.h"
#include "platform/core/MessageSink.h"
#include "platform/core/StringTable.h"
#include "support/TestSupport.h"

namespace {

using testsupport::MessageCapture;
using testsupport::TempDir;

// Fills the first `count` rows of each table and leaves the rest as constructed. The formulas
// differ per table, so a value read from the wrong table or row shows up: row 2, band 1 is 3 in
// `rows10`, -3 in `rows9` and 117 in `rows8`. The tables have 30 rows, so `count` must not exceed
// 30.
CEqualizerPresets Sample(int count) {
  CEqualizerPresets p;
  for (int i = 0; i < count; ++i) {
    p.names.emplace_back(("preset " + std::to_string(i)).c_str());
    for (int b = 0; b < 10; ++b) p.rows10[i][b] = static_cast<std::int16_t>(i + b);
    for (int b = 0; b < 9; ++b) p.rows9[i][b] = static_cast<std::int16_t>(-i - b);
    for (int b = 0; b < 8; ++b) p.rows8[i][b] = static_cast<std::int16_t>(100 + i * 8 + b);
    p.flags[i] = static_cast<std::int16_t>(i % 8);
    p.masters[i] = static_cast<std::int16_t>(i - 15);
  }
  return p;
}

// Compares whole tables, including the rows beyond the last named preset, so unused rows must
// survive the round trip too. `sizeof` covers all rows only while these members are arrays, not
// pointers.
void ExpectSameTables(const CEqualizerPresets& a, const CEqualizerPresets& b) {
  EXPECT_EQ(0, std::memcmp(a.rows10, b.rows10, sizeof a.rows10));
  EXPECT_EQ(0, std::memcmp(a.rows9, b.rows9, sizeof a.rows9));
  EXPECT_EQ(0, std::memcmp(a.rows8, b.rows8, sizeof a.rows8));
  EXPECT_EQ(0, std::memcmp(a.flags, b.flags, sizeof a.flags));
  EXPECT_EQ(0, std::memcmp(a.masters, b.masters, sizeof a.masters));
}

TEST(EqualizerPresets, WriterAndReaderAgree) {
  TempDir dir;
  CEqualizerPresets p = Sample(3);
  p.names[1] = CString(std::string(200, 'x').c_str());  // longer than a name slot
  const std::string path = dir.File("zarnwin.eql");
  ASSERT_EQ(WriteEqualizerPresets(path.c_str(), p), 1);
  // The tables are stored at full size whatever the count: 30 rows of 10, 9 and 8 two-byte values
  // make 600, 540 and 480 bytes, and flags and masters 60 each. With the two-byte count and three
  // 128-byte names that is 2126.
  EXPECT_EQ(testsupport::ReadBytes(path).size(), 2u + 128 * 3 + 600 + 540 + 480 + 60 + 60);

  CEqualizerPresets q;
  ASSERT_EQ(ReadEqualizerPresets(path.c_str(), q), 1);
  ASSERT_EQ(q.names.size(), 3u);
  EXPECT_EQ(q.names[0], CString("preset 0"));
  EXPECT_EQ(std::string(q.names[1].GetString()), std::string(127, 'x'));
  ExpectSameTables(p, q);
  EXPECT_EQ(dir.List().size(), 1u);  // no temporary left behind
}

TEST(EqualizerPresets, DamagedFilesAreReadAsFarAsTheyGo) {
  TempDir dir;
  const std::string path = dir.File("zarnwin.eql");

  // Missing file: empty list.
  CEqualizerPresets q = Sample(2);
  EXPECT_EQ(ReadEqualizerPresets(path.c_str(), q), 0);
  EXPECT_TRUE(q.names.empty());
  // `Sample` put 1 here, so 0 shows that a failed read clears what the caller passed in.
  EXPECT_EQ(q.rows10[0][1], 0);

  // Truncated inside the 10-band table: what is missing reads as 0.
  ASSERT_EQ(WriteEqualizerPresets(path.c_str(), Sample(2)), 1);
  std::vector<unsigned char> bytes = testsupport::ReadBytes(path);
  // Fifteen two-byte values remain: ten of row 0 and five of row 1. Thus `rows10[1][4]` (1 + 4 =
  // 5) is the last one present and `rows10[1][5]`, written as 6, is lost.
  bytes.resize(2 + 128 * 2 + 2 * 15);  // the first row and half of the second
  testsupport::WriteBytes(path, bytes);
  ASSERT_EQ(ReadEqualizerPresets(path.c_str(), q), 1);
  ASSERT_EQ(q.names.size(), 2u);
  EXPECT_EQ(q.rows10[0][9], 9);
  EXPECT_EQ(q.rows10[1][4], 5);
  EXPECT_EQ(q.rows10[1][5], 0);
  EXPECT_EQ(q.flags[1], 0);
  EXPECT_EQ(q.masters[0], 0);

  // Cut inside the names: the names present are kept.
  bytes.resize(2 + 128 + 10);
  testsupport::WriteBytes(path, bytes);
  ASSERT_EQ(ReadEqualizerPresets(path.c_str(), q), 1);
  ASSERT_EQ(q.names.size(), 2u);
  EXPECT_EQ(q.names[0], CString("preset 0"));
  EXPECT_EQ(q.names[1], CString("preset 1"));  // "preset 1" fits in the 10 bytes left

  // 35 presets declared: 30 names kept, the tables found after all 35 names;
  // bytes beyond the tables are ignored.
  std::vector<unsigned char> big = {35, 0};
  for (int i = 0; i < 35; ++i) {
    std::vector<unsigned char> name(128, 0);
    const std::string s = "p" + std::to_string(i);
    std::copy(s.begin(), s.end(), name.begin());
    big.insert(big.end(), name.begin(), name.end());
  }
  // Writes 870 little-endian values in file order, each its own index modulo 100, so an expected
  // value tells which position was read.
  for (int i = 0; i < 300 + 270 + 240 + 30 + 30; ++i) {
    big.push_back(static_cast<unsigned char>(i % 100));
    big.push_back(0);
  }
  big.resize(big.size() + 77, 0xEE);
  testsupport::WriteBytes(path, big);
  ASSERT_EQ(ReadEqualizerPresets(path.c_str(), q), 1);
  ASSERT_EQ(q.names.size(), 30u);
  EXPECT_EQ(q.names[29], CString("p29"));
  // Starting the tables after 30 names would read the text "p30" as values and give 48 here, the
  // code of '0'.
  EXPECT_EQ(q.rows10[0][1], 1);
  EXPECT_EQ(q.rows9[0][0], 300 % 100);
  // The last value has index 869, hence 69.
  EXPECT_EQ(q.masters[29], (300 + 270 + 240 + 30 + 29) % 100);
}

// What cannot be a presets file is refused with the reason, not read as
// presets of random values.
TEST(EqualizerPresets, DamagedFilesAndFoldersAreRefusedWithTheReason) {
  TempDir dir;
  const std::string path = dir.File("zarnwin.eql");
  std::vector<unsigned char> random(4096);
  unsigned seed = 7;
  // The fixed seed and wrapping unsigned arithmetic produce the same bytes on every run.
  for (auto& b : random) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  // 4096 bytes are more than the 2126 that three presets need, so the refusal cannot come from a
  // short file.
  random[1] = 0x00, random[0] = 0x03;  // even a plausible count: the names give it away
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* says;
  } cases[] = {
      {"negative count", {0xFF, 0xFF, 1, 2, 3}, "negative preset count"},
      {"random bytes", random, "control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteBytes(path, c.bytes);
    // Starts with two presets, so the empty list below proves that a refusal clears them.
    CEqualizerPresets q = Sample(2);
    CString reason;
    EXPECT_EQ(ReadEqualizerPresets(path.c_str(), q, &reason), 0);
    EXPECT_TRUE(q.names.empty());
    EXPECT_NE(reason.str().find(c.says), std::string::npos) << reason.str();
  }
  CEqualizerPresets q;
  CString reason;
  EXPECT_EQ(ReadEqualizerPresets(dir.Path().c_str(), q, &reason), 0);
  EXPECT_NE(reason.str().find("is a directory"), std::string::npos) << reason.str();
}

TEST(EqualizerPresets, RowForAnotherBandCountWarnsAndStillApplies) {
  CEqualizerPresets p = Sample(4);
  p.flags[2] = kPresetFlag10Bands;  // defined for 10 bands only
  MessageCapture messages;
  CEqualizerSoundProcessorParams rec;
  rec.m_nMasterGain = 9;

  // With the last argument false the preset's master gain is not taken over: 9 stays, although
  // `masters[2]` is -13.
  ASSERT_EQ(ApplyEqualizerPreset(p, 2, 10, rec, false), 1);
  EXPECT_EQ(messages.Count(), 0u);
  EXPECT_EQ(rec.m_nBandCount, 10);
  EXPECT_EQ(rec.m_nBandValues[9], 11);
  EXPECT_EQ(rec.m_nMasterGain, 9);

  // Asks for 8 bands from a preset flagged for 10: one message is shown, then row 2 of `rows8` is
  // applied, 116 to 123.
  ASSERT_EQ(ApplyEqualizerPreset(p, 2, 8, rec, true), 1);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Messages()[0].text, FindResourceString(IDS_PRESET_OTHER_RATE));
  EXPECT_EQ(messages.Messages()[0].type & MB_ICONHAND, MB_ICONHAND);
  EXPECT_EQ(rec.m_nBandCount, 8);
  EXPECT_EQ(rec.m_nBandValues[0], 100 + 16);
  EXPECT_EQ(rec.m_nBandValues[7], 100 + 16 + 7);
  EXPECT_EQ(rec.m_nMasterGain, -13);

  // The limit is the number of names, 4, not the 30 rows of the tables.
  EXPECT_EQ(ApplyEqualizerPreset(p, 4, 10, rec, true), 0);  // beyond the list
  EXPECT_EQ(ApplyEqualizerPreset(p, 0, 7, rec, true), 0);   // no such layout
}

TEST(EqualizerPresets, FileLivesInThePerUserDataFolder) {
  TempDir dir;
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copies the values because changing the environment may invalidate the pointers from `getenv`;
  // afterwards the pointers serve only as null checks.
  const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";

  setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  EXPECT_EQ(std::string(GetEqualizerPresetsPath().GetString()), dir.File("data") + "/ZarnApp/zarnwin.eql");
  EXPECT_TRUE(testsupport::Exists(dir.File("data") + "/ZarnApp"));

  // `XDG_DATA_HOME` takes precedence, so it must be gone before the `HOME` fallback can be seen.
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(std::string(GetEqualizerPresetsFolder().GetString()), dir.Path() + "/.local/share/ZarnApp/");
  EXPECT_TRUE(testsupport::Exists(dir.Path() + "/.local/share/ZarnApp"));

  unsetenv("HOME");
  EXPECT_EQ(GetEqualizerPresetsFolder(), GetLibraryDirectory());

  // The environment belongs to the whole process, so later tests would see these changes. A
  // variable that was unset at the start needs nothing, as both are unset by now.
  if (oldXdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
