#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/SoundProcessorParams.h"
#include "support/RecordBytes.h"

namespace {

// A record with one field of each archived kind, declared as every record
// is, and a member that is no setting (as the host's frame ranges).
class CSampleParams : public CSoundProcessorParams {
 public:
  std::int32_t m_nCount = 3;
  float m_fGain = 0.5f;
  double m_dTime = 1.25;
  bool m_bOn = true;
  std::int16_t m_nShort = -7;
  CString m_strName = "hum";
  const int* m_pLent = nullptr;

  DECLARE_PARAMS_FIELDS(CSampleParams, m_nCount, m_fGain, m_dTime, m_bOn, m_nShort, m_strName)
  DECLARE_PARAMS_ARCHIVE_OF_FIELDS()
  int GetSize() const override { return 77; }

  void Scramble() {
    m_nCount = 99;
    m_fGain = -2.0f;
    m_dTime = 0.0;
    m_bOn = false;
    m_nShort = 12;
    m_strName = "other";
  }
};

// Remembers which direction Serialize took.
class CDirectionParams : public CSoundProcessorParams {
 public:
  // Mutable because SerializeOut is const.
  mutable int nIn = 0;
  mutable int nOut = 0;
  void SerializeIn(CArchive&) override { ++nIn; }
  void SerializeOut(CArchive&) const override { ++nOut; }
};

// Derives a record but forgets its Clone.
class CNoCloneParams : public CSoundProcessorParams {};

using testsupport::Store;

void Load(CSoundProcessorParams& p, std::vector<std::uint8_t>& bytes) {
  CMemFile file(&bytes);
  CArchive ar(&file, CArchive::load);
  p.Serialize(ar);
}

// Gives -1 if the load throws nothing; exceptions of other types pass through.
int ArchiveCause(CSoundProcessorParams& p, std::vector<std::uint8_t>& bytes) {
  try {
    Load(p, bytes);
  } catch (const CArchiveException& e) {
    return e.m_cause;
  }
  return -1;
}

TEST(ProcessorParams, PlainRecordDefaults) {
  CSoundProcessorParams plain;
  CSampleParams other;
  // The left operand picks the virtual operator, so the base version runs here and finds even a
  // record with fields equal.
  const CSoundProcessorParams& otherAsBase = other;
  EXPECT_TRUE(plain == otherAsBase);
  EXPECT_EQ(plain.GetSize(), 0);
  EXPECT_EQ(plain.GetToolNameID(), -1);
  EXPECT_EQ(plain.HasLinearPhase(), 0);
  EXPECT_EQ(plain.GetLinearPhase(), 0);
  CString text = "kept";
  plain.GetToolText(text);
  EXPECT_STREQ(text, "kept");
  EXPECT_TRUE(plain.GetParamTable().empty());
  EXPECT_TRUE(Store(plain).empty());
  ASSERT_TRUE(plain.Clone());
}

TEST(ProcessorParams, RoundTripThroughAMemoryArchive) {
  CSampleParams written;
  written.m_strName = CString('x', 300);  // needs the long string form
  std::vector<std::uint8_t> bytes = Store(written);
  // Guards the indexing below. The tag 35 fits in its lowest byte, so the second byte is 0.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], written.GetSize());  // the size tag leads, little-endian
  EXPECT_EQ(bytes[1], 0);

  CSampleParams read;
  // Changes the defaults first, so that a load that does nothing cannot pass.
  read.Scramble();
  ASSERT_FALSE(read == written);
  Load(read, bytes);
  EXPECT_TRUE(read == written);
}

TEST(ProcessorParams, ForeignSizeTagIsSkippedExactly) {
  // tag, the bytes that follow it, then a marker that must be read next.
  struct Case {
    std::int32_t tag;
    int payload;
  };
  // None of the tags equals 35. The positive ones must skip exactly their own number of bytes,
  // while 0 and -5 must skip nothing.
  for (const Case c : {Case{7, 7}, Case{2000, 2000}, Case{0, 0}, Case{-5, 0}}) {
    std::vector<std::uint8_t> bytes;
    {
      // The inner block closes the storing archive, which flushes its buffer, before the bytes are
      // read back.
      CMemFile file(&bytes);
      CArchive ar(&file, CArchive::store);
      ar << c.tag;
      for (int i = 0; i < c.payload; ++i) ar << static_cast<std::uint8_t>(0xEE);
      ar << static_cast<std::int32_t>(0x12345678);
    }
    CSampleParams record;
    record.Scramble();
    const CSampleParams before = record;
    CMemFile file(&bytes);
    CArchive ar(&file, CArchive::load);
    record.SerializeIn(ar);
    EXPECT_TRUE(record == before) << "tag " << c.tag;
    std::int32_t marker = 0;
    ar >> marker;
    EXPECT_EQ(marker, 0x12345678) << "tag " << c.tag;
  }
}

TEST(ProcessorParams, ArchiveFailuresReachTheCaller) {
  CSampleParams record;
  // A foreign tag whose bytes run out.
  std::vector<std::uint8_t> shortForeign = {100, 0, 0, 0, 1, 2, 3};
  EXPECT_EQ(ArchiveCause(record, shortForeign), CArchiveException::endOfFile);
  // The right tag but the fields cut short: the record keeps every value.
  CSampleParams other;
  other.Scramble();
  std::vector<std::uint8_t> cut = Store(other);
  cut.resize(cut.size() - 3);
  EXPECT_EQ(ArchiveCause(record, cut), CArchiveException::endOfFile);
  EXPECT_TRUE(record == CSampleParams());

  // Wrong direction: writing into a loading archive, reading from a storing one.
  std::vector<std::uint8_t> bytes = Store(record);
  {
    CMemFile file(&bytes);
    CArchive ar(&file, CArchive::load);
    try {
      record.SerializeOut(ar);
      ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, CArchiveException::readOnly);
    }
  }
  {
    CMemFile file(&bytes);
    CArchive ar(&file, CArchive::store);
    try {
      record.SerializeIn(ar);
      ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, CArchiveException::writeOnly);
    }
  }
}

// The field list: the tag, then the fields in their order; == compares the
// settings only, = copies the whole record.
TEST(ProcessorParams, TheFieldListGivesTheArchiveEqualityAndCopy) {
  CSampleParams r;
  const std::vector<std::uint8_t> bytes = Store(r);
  const std::vector<std::uint8_t> expected = {77, 0, 0, 0, 3,    0,    0, 0,    0,    0, 0,   0x3F, 0,  0,
                                              0,  0, 0, 0, 0xF4, 0x3F, 1, 0xF9, 0xFF, 3, 'h', 'u',  'm'};
  EXPECT_EQ(bytes, expected);

  const int lent[] = {1, -1};
  CSampleParams withPointer;
  withPointer.m_pLent = lent;
  EXPECT_TRUE(r == static_cast<const CSoundProcessorParams&>(withPointer));
  CSoundProcessorParams& asBase = r;
  asBase = static_cast<const CSoundProcessorParams&>(withPointer);
  EXPECT_EQ(r.m_pLent, lent);
  withPointer.m_bOn = false;
  EXPECT_FALSE(r == static_cast<const CSoundProcessorParams&>(withPointer));
}

TEST(ProcessorParams, SerializeFollowsTheArchiveDirection) {
  std::vector<std::uint8_t> bytes;
  // Empty is enough for both archives, as this record only counts its calls.
  CMemFile file(&bytes);
  CDirectionParams p;
  CArchive loading(&file, CArchive::load);
  p.Serialize(loading);
  EXPECT_EQ(p.nIn, 1);
  EXPECT_EQ(p.nOut, 0);
  CArchive storing(&file, CArchive::store);
  p.Serialize(storing);
  EXPECT_EQ(p.nIn, 1);
  EXPECT_EQ(p.nOut, 1);
}

TEST(ProcessorParams, PolymorphicCopyAndClone) {
  CSampleParams source;
  source.Scramble();
  CSampleParams target;
  CSoundProcessorParams& asBase = target;
  // Assigns through the base type, so the override has to copy the derived fields.
  asBase = static_cast<const CSoundProcessorParams&>(source);
  EXPECT_TRUE(target == source);

  std::unique_ptr<CSoundProcessorParams> copy = static_cast<const CSoundProcessorParams&>(source).Clone();
  ASSERT_NE(dynamic_cast<CSampleParams*>(copy.get()), nullptr);
  EXPECT_TRUE(*copy == source);

  // A record without its own Clone is refused rather than sliced.
  CNoCloneParams noClone;
  EXPECT_THROW(noClone.Clone(), CNotSupportedException);
}

}  // namespace
