/*
 * Drives the byte buffers, and the wave buffer that counts whole frames on top of them, through
 * writes, seeks, reads and releases, checking counts, positions and contents after each stage. A
 * parameterized fixture holds three buffer classes to one set of rules; the separate tests pin
 * down where classes differ, such as fixed capacity, ring wrap-around and growth in steps. Reads
 * and writes share one position, so a test has to seek back before it can read what it has just
 * written. Releasing from the front shifts that position and advances an absolute start, which
 * records how much data has already left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "storage/Buffer.h"
#include "storage/WaveBuffer.h"

namespace {

// Bytes counting up from first, so a lost or shifted byte shows in a comparison: Iota(10, 1) is 1
// to 10.
std::vector<std::uint8_t> Iota(int n, int first = 0) {
  std::vector<std::uint8_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), static_cast<std::uint8_t>(first));
  return v;
}

// Turns the outcome of a call into one comparable number: the cause of a thrown CFileException, or
// -1 if f returns normally. Exceptions of other types pass through and fail the test.
template <class F>
int FileCause(F&& f) {
  try {
    f();
  } catch (const CFileException& e) {
    return e.m_cause;
  }
  return -1;
}

// The contract every buffer class shares, run over each of them as the
// framework creates them (by runtime class).
class BufferContract : public ::testing::TestWithParam<const char*> {
 protected:
  // Each test gets a fresh buffer. The cast yields null if the named class is not a CBuffer, and
  // the fatal assertion then keeps the test body from running on a null pointer.
  void SetUp() override {
    CObject* p = CRuntimeClass::CreateObject(GetParam());
    buffer.reset(dynamic_cast<CBuffer*>(p));
    ASSERT_TRUE(buffer);
    buffer->AllocateBuffer(16);
  }
  std::unique_ptr<CBuffer> buffer;
};

TEST_P(BufferContract, WriteReadAndPositions) {
  const auto data = Iota(10, 1);
  EXPECT_EQ(buffer->Write(data.data(), 10), 10);
  EXPECT_EQ(buffer->GetCurPos(), 10);
  EXPECT_EQ(buffer->GetDataInBuffer(), 10);
  // End of data means that the position (10) has reached the data count (10), even though the
  // capacity is larger.
  EXPECT_TRUE(buffer->IsEOF());

  // Overwriting inside the data does not extend it.
  buffer->SetCurPos(2);
  const std::uint8_t patch[2] = {100, 101};
  EXPECT_EQ(buffer->Write(patch, 2), 2);
  EXPECT_EQ(buffer->GetDataInBuffer(), 10);

  buffer->SeekToStart();
  std::vector<std::uint8_t> out(20, 0);
  EXPECT_EQ(buffer->Read(out.data(), 20), 10);  // only what there is
  std::vector<std::uint8_t> expected = data;
  expected[2] = 100;
  expected[3] = 101;
  out.resize(10);
  EXPECT_EQ(out, expected);
  // The previous read left the position at the end of the data, where a read returns 0 and does
  // not throw.
  EXPECT_EQ(buffer->Read(out.data(), 5), 0);

  buffer->SetCurPos(6);
  buffer->Truncate();
  EXPECT_EQ(buffer->GetDataInBuffer(), 6);
  // Going to the start first makes SeekToEnd do some work; the position was already 6 after the
  // truncation.
  buffer->SeekToStart();
  buffer->SeekToEnd();
  EXPECT_EQ(buffer->GetCurPos(), 6);
}

// The limit for a seek is the capacity, not the data: this buffer is empty, yet a seek to its
// capacity succeeds. One past it, or a negative position, throws badSeek and leaves the position
// at 3.
TEST_P(BufferContract, SeekRange) {
  const int capacity = buffer->GetBufSize();
  EXPECT_EQ(FileCause([&] { buffer->SetCurPos(capacity); }), -1);
  EXPECT_EQ(buffer->GetCurPos(), capacity);
  EXPECT_EQ(buffer->SetCurPos(3), capacity);  // returns the old position
  EXPECT_EQ(FileCause([&] { buffer->SetCurPos(capacity + 1); }), CFileException::badSeek);
  EXPECT_EQ(FileCause([&] { buffer->SetCurPos(-1); }), CFileException::badSeek);
  EXPECT_EQ(buffer->GetCurPos(), 3);
}

TEST_P(BufferContract, ReleaseFromFrontKeepsTheRestAndCountsAbsoluteStart) {
  const auto data = Iota(10, 1);
  buffer->Write(data.data(), 10);
  buffer->SetCurPos(5);
  // The position follows its byte: 5 becomes 5 - 3 = 2, and the absolute start moves from 0 to 3.
  buffer->ReleaseFromFront(3);
  EXPECT_EQ(buffer->GetDataInBuffer(), 7);
  EXPECT_EQ(buffer->GetCurPos(), 2);
  EXPECT_EQ(buffer->GetAbsoluteBufferStart(), 3);
  std::vector<std::uint8_t> out(7);
  buffer->SeekToStart();
  ASSERT_EQ(buffer->Read(out.data(), 7), 7);
  EXPECT_EQ(out, std::vector<std::uint8_t>(data.begin() + 3, data.end()));

  // Zero and negative counts change nothing.
  buffer->ReleaseFromFront(0);
  buffer->ReleaseFromFront(-4);
  EXPECT_EQ(buffer->GetDataInBuffer(), 7);

  // More than the data: empties it and counts exactly what was held.
  buffer->ReleaseFromFront(100);
  EXPECT_EQ(buffer->GetDataInBuffer(), 0);
  EXPECT_EQ(buffer->GetCurPos(), 0);
  // The start was 3 and 7 bytes were held, so it ends at 10, not at 103.
  EXPECT_EQ(buffer->GetAbsoluteBufferStart(), 10);

  buffer->Write(data.data(), 4);
  // Unlike a release, Clear also sets the absolute start back to 0.
  buffer->Clear();
  EXPECT_EQ(buffer->GetDataInBuffer(), 0);
  EXPECT_EQ(buffer->GetAbsoluteBufferStart(), 0);
}

TEST_P(BufferContract, ReleaseFromEndLeavesNoGapForTheNextWrite) {
  const auto data = Iota(10, 1);
  buffer->Write(data.data(), 10);
  // The position stood at 10, beyond the new end at 6, and has to come back with it. Otherwise the
  // next write would start at 10 and leave four stale bytes in between.
  buffer->ReleaseFromEnd(4);
  EXPECT_EQ(buffer->GetDataInBuffer(), 6);
  const std::uint8_t more[2] = {50, 51};
  buffer->Write(more, 2);
  ASSERT_EQ(buffer->GetDataInBuffer(), 8);
  std::vector<std::uint8_t> out(8);
  buffer->SeekToStart();
  buffer->Read(out.data(), 8);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 50, 51}));

  buffer->ReleaseFromEnd(100);
  EXPECT_EQ(buffer->GetDataInBuffer(), 0);
  EXPECT_EQ(buffer->GetCurPos(), 0);
}

TEST_P(BufferContract, ChunksCoverTheRequestedData) {
  const auto data = Iota(10, 1);
  buffer->Write(data.data(), 10);
  std::vector<BufferChunkStruct> chunks;
  // Nothing has been released yet, so even the ring holds its data in one piece. From offset 4,
  // the 100 bytes asked for shrink to 10 - 4 = 6.
  ASSERT_EQ(buffer->GetBuffer(4, 100, chunks), 1);
  ASSERT_EQ(chunks[0].nSize, 6);  // clipped to the data
  EXPECT_EQ(std::memcmp(chunks[0].pData, data.data() + 4, 6), 0);
}

TEST_P(BufferContract, NoStorage) {
  buffer->FreeBuffer();
  std::uint8_t b[4] = {};
  EXPECT_EQ(buffer->GetBufSize(), 0);
  EXPECT_EQ(FileCause([&] { buffer->Read(b, 4); }), CFileException::genericException);
  // The vector starts with three entries to show that GetBuffer empties it when there is nothing
  // to return.
  std::vector<BufferChunkStruct> chunks(3);
  EXPECT_EQ(buffer->GetBuffer(0, 4, chunks), 0);
  EXPECT_TRUE(chunks.empty());
  if (GetParam() != std::string("CAutosizeBuffer")) {  // it grows on a write instead
    EXPECT_EQ(FileCause([&] { buffer->Write(b, 4); }), CFileException::genericException);
  }
}

TEST_P(BufferContract, AllocationAndWordSize) {
  const auto data = Iota(8);
  buffer->Write(data.data(), 8);
  buffer->ReleaseFromFront(2);
  const int capacity = buffer->GetBufSize();  // an autosize buffer has resized by now
  buffer->AllocateBuffer(-1);                 // keeps the capacity, drops everything else
  EXPECT_EQ(buffer->GetBufSize(), capacity);
  EXPECT_EQ(buffer->GetDataInBuffer(), 0);
  EXPECT_EQ(buffer->GetAbsoluteBufferStart(), 0);

  // From here on counts are in words: the three 16-bit values are written and read as 3, not 6.
  buffer->SetWordSize(2);
  EXPECT_EQ(buffer->GetBufSize(), capacity);
  const std::int16_t words[3] = {-1, 2, -3};
  EXPECT_EQ(buffer->Write(words, 3), 3);
  std::int16_t back[3] = {};
  buffer->SeekToStart();
  ASSERT_EQ(buffer->Read(back, 3), 3);
  EXPECT_EQ(std::memcmp(back, words, sizeof words), 0);

  // At 2 bytes a word this asks for 4294967294 bytes, more than a signed 32-bit count can hold.
  EXPECT_THROW(buffer->AllocateBuffer(0x7FFFFFFF), CMemoryException);
  EXPECT_EQ(buffer->GetBufSize(), capacity);  // a failed allocation keeps the old storage
}

INSTANTIATE_TEST_SUITE_P(AllClasses, BufferContract,
                         ::testing::Values("CBuffer", "CCyclicBuffer", "CAutosizeBuffer"));

// A write that does not fit is cut short and reports what it stored: 8 of 12 bytes, then 0 once
// full, with no exception. The autosize class is left out because it grows instead.
TEST(FixedBuffer, WritesOnlyWhatFits) {
  for (const char* name : {"CBuffer", "CCyclicBuffer"}) {
    std::unique_ptr<CBuffer> b(dynamic_cast<CBuffer*>(CRuntimeClass::CreateObject(name)));
    b->AllocateBuffer(8);
    const auto data = Iota(12);
    EXPECT_EQ(b->Write(data.data(), 12), 8) << name;
    EXPECT_EQ(b->Write(data.data(), 1), 0) << name;
    EXPECT_EQ(b->GetFreeBufSpace(), 0) << name;
  }
}

TEST(CyclicBuffer, DefaultRingAndWrapAround) {
  std::unique_ptr<CObject> made(CCyclicBuffer::CreateObject());
  auto* ring = dynamic_cast<CCyclicBuffer*>(made.get());
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->GetBufSize(), 65536);

  // A ring of 8 bytes with its head at 6.
  CCyclicBuffer b(8);
  const auto filler = Iota(6);
  // Filling and then releasing 6 bytes empties the ring but leaves its head at 6, so the next 4
  // bytes must wrap.
  b.Write(filler.data(), 6);
  b.ReleaseFromFront(6);
  ASSERT_EQ(b.GetHead(), 6);
  EXPECT_EQ(b.GetAbsoluteBufferStart(), 6);

  const std::uint8_t data[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(b.Write(data, 4), 4);
  std::vector<BufferChunkStruct> chunks;
  ASSERT_EQ(b.GetBuffer(0, 4, chunks), 2);
  EXPECT_EQ(chunks[0].nSize, 2);
  EXPECT_EQ(chunks[1].nSize, 2);
  EXPECT_EQ(chunks[0].pData, chunks[1].pData + 6);  // storage 6, 7 then 0, 1
  EXPECT_EQ(std::memcmp(chunks[0].pData, "ab", 2), 0);
  EXPECT_EQ(std::memcmp(chunks[1].pData, "cd", 2), 0);
  // A range that ends before the wrap is one piece.
  ASSERT_EQ(b.GetBuffer(0, 2, chunks), 1);
  EXPECT_EQ(chunks[0].nSize, 2);

  b.SeekToStart();
  char out[4] = {};
  EXPECT_EQ(b.Read(out, 4), 4);
  EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);

  // Reading from the middle crosses the wrap too.
  b.SetCurPos(1);
  EXPECT_EQ(b.Read(out, 3), 3);
  EXPECT_EQ(std::memcmp(out, "bcd", 3), 0);

  b.Clear();
  EXPECT_EQ(b.GetHead(), 0);
}

TEST(AutosizeBuffer, GrowsInStepsAndShrinksToTheMinimum) {
  CAutosizeBuffer b(1024, 512);
  EXPECT_EQ(b.GetBufSize(), 1024);
  std::vector<std::uint8_t> data(1100);
  // The pattern repeats only every 256 bytes, and 1090 is not a multiple of that, so the bytes
  // kept by the release below differ from those at the front.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(b.Write(data.data(), 1100), 1100);
  // 1100 bytes exceed the minimum of 1024, and one step of 512 is enough: 1536.
  EXPECT_EQ(b.GetBufSize(), 1536);

  b.SetCurPos(1095);
  // Leaves 1100 - 1090 = 10 bytes, so the capacity falls back to the minimum, and the position
  // becomes 1095 - 1090 = 5.
  b.ReleaseFromFront(1090);
  EXPECT_EQ(b.GetBufSize(), 1024);
  EXPECT_EQ(b.GetDataInBuffer(), 10);
  EXPECT_EQ(b.GetCurPos(), 5);
  std::uint8_t out[10];
  b.SeekToStart();
  ASSERT_EQ(b.Read(out, 10), 10);
  EXPECT_EQ(std::memcmp(out, data.data() + 1090, 10), 0);

  // A write past the end grows from the position; a release from the end
  // shrinks again.
  b.SetCurPos(10);
  const std::vector<std::uint8_t> more(2000, 9);
  b.Write(more.data(), 2000);
  // The data now ends at 10 + 2000 = 2010, which takes two steps: 1024 + 2 * 512 = 2048.
  EXPECT_EQ(b.GetBufSize(), 2048);
  b.ReleaseFromEnd(1500);
  EXPECT_EQ(b.GetBufSize(), 1024);
  EXPECT_EQ(b.GetDataInBuffer(), 510);
}

TEST(AutosizeBuffer, ReserveGivesRoomAtThePosition) {
  CAutosizeBuffer b(1024, 512);
  b.SetCurPos(1000);
  // Reserving counts as writing: position and data count both move to 1100 before the caller has
  // filled the 100 bytes. The buffer grows first, and the pointer refers to the storage after that
  // growth, as the chunk check below confirms.
  std::uint8_t* p = b.ReserveBuffer(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(b.GetBufSize(), 1536);
  EXPECT_EQ(b.GetCurPos(), 1100);
  EXPECT_EQ(b.GetDataInBuffer(), 1100);
  std::memset(p, 0x5A, 100);
  std::vector<BufferChunkStruct> chunks;
  b.GetBuffer(1000, 100, chunks);
  EXPECT_EQ(chunks[0].pData, p);

  // Word size 2: the same rules in words.
  CAutosizeBuffer w(4, 4);
  w.SetWordSize(2);
  const std::int16_t s[6] = {1, 2, 3, 4, 5, 6};
  // Six words pass the minimum of 4 by one step of 4, giving 8; releasing four leaves two words
  // and the capacity returns to 4.
  EXPECT_EQ(w.Write(s, 6), 6);
  EXPECT_EQ(w.GetBufSize(), 8);
  w.ReleaseFromFront(4);
  EXPECT_EQ(w.GetBufSize(), 4);
  std::int16_t back[2];
  w.SeekToStart();
  ASSERT_EQ(w.Read(back, 2), 2);
  EXPECT_EQ(back[0], 5);
  EXPECT_EQ(back[1], 6);
}

TEST(SimpleBuffer, GrowsOnlyWhenAskedForMore) {
  CSimpleBuffer b;
  EXPECT_EQ(b.GetCapacity(), 16384);
  std::int16_t* p = b.GetData();
  // A smaller request keeps both the capacity and the storage, so pointers obtained earlier still
  // match.
  b.Resize(100, true);
  EXPECT_EQ(b.GetCapacity(), 16384);
  EXPECT_EQ(b.GetData(), p);
  b.Resize(20000, false);
  EXPECT_EQ(b.GetCapacity(), 20000);
  b.GetData()[19999] = 7;  // the whole range is usable
}

// 16-bit stereo: 4-byte frames.
WAVEHEADERSTRUCT Stereo16() {
  WAVEHEADERSTRUCT h;
  h.channels = 2;
  h.bitsPerSample = 16;
  h.sampleRate = 44100;
  // Has to follow the assignments, since the frame size comes from them: 2 channels * 16 bits / 8
  // = 4 bytes.
  h.Recalculate();
  return h;
}

TEST(WaveBuffer, PartialFramesAreNeverStored) {
  CWaveBuffer wb(10, RUNTIME_CLASS(CCyclicBuffer));
  wb.SetHeader(Stereo16());
  ASSERT_EQ(wb.GetBlockAlign(), 4);
  EXPECT_EQ(wb.GetFreeBufSpace(), 2);

  const std::uint32_t frames[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  // 10 bytes of room: two whole frames, the two extra bytes dropped.
  EXPECT_EQ(wb.WriteSamples(frames, 3), 2);
  EXPECT_EQ(wb.GetDataInBuffer(), 2);
  EXPECT_EQ(wb.GetBuffer().GetDataInBuffer(), 8);
  EXPECT_EQ(wb.GetBuffer().GetCurPos(), 8);

  // After a release the next frame follows the kept ones without a gap.
  wb.ReleaseFromFront(1);
  EXPECT_EQ(wb.GetAbsoluteBufferStart(), 1);
  // The ring holds 10 bytes, not a multiple of 4, so this frame occupies storage bytes 8, 9, 0 and
  // 1: it wraps in mid-frame and must still read back whole.
  EXPECT_EQ(wb.WriteSamples(frames + 2, 1), 1);
  wb.SetCurPos(0);
  std::uint32_t out[3] = {};
  ASSERT_EQ(wb.ReadSamples(out, 3), 2);
  EXPECT_EQ(out[0], frames[1]);
  EXPECT_EQ(out[1], frames[2]);
}

TEST(WaveBuffer, ReadStopsAtAWholeFrame) {
  CWaveBuffer wb(64, RUNTIME_CLASS(CBuffer));
  wb.SetHeader(Stereo16());
  const auto bytes = Iota(10);
  wb.GetBuffer().Write(bytes.data(), 10);  // 2.5 frames of raw data
  wb.SetCurPos(0);
  std::uint8_t out[12] = {};
  // The position stops at byte 8, not 10. Taking the two odd bytes would leave it off a frame
  // boundary, so the next read returns 0 and does not move.
  EXPECT_EQ(wb.ReadSamples(out, 3), 2);
  EXPECT_EQ(wb.GetBuffer().GetCurPos(), 8);
  EXPECT_EQ(wb.GetCurPos(), 2);
  EXPECT_EQ(std::memcmp(out, bytes.data(), 8), 0);
  EXPECT_EQ(wb.ReadSamples(out, 1), 0);
  EXPECT_EQ(wb.GetBuffer().GetCurPos(), 8);
}

TEST(WaveBuffer, FrameSizeOverrideCountsFloatFrames) {
  CWaveBuffer wb(256, RUNTIME_CLASS(CCyclicBuffer));
  wb.SetHeader(Stereo16());
  // Two float channels take 8 bytes a frame, while the header goes on describing 4-byte frames.
  wb.SetFrameSizeOverride(8);
  EXPECT_EQ(wb.GetBlockAlign(), 8);
  const float frames[6] = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f};
  EXPECT_EQ(wb.WriteSamples(frames, 3), 3);
  EXPECT_EQ(wb.GetDataInBuffer(), 3);
  EXPECT_EQ(wb.GetBuffer().GetDataInBuffer(), 24);
  EXPECT_EQ(wb.GetFreeBufSpace(), (256 - 24) / 8);
  EXPECT_EQ(wb.GetHeader().blockAlign, 4);  // the header still says 16-bit
  EXPECT_EQ(wb.GetHeader().bitsPerSample, 16);

  // A value of -1 removes the override, and the same 24 bytes count as 24 / 4 = 6 frames.
  wb.SetFrameSizeOverride(-1);
  EXPECT_EQ(wb.GetDataInBuffer(), 6);
  wb.SetFrameSizeOverride(8);
  wb.SetCurPos(1);
  float out[2];
  ASSERT_EQ(wb.ReadSamples(out, 1), 1);
  EXPECT_EQ(out[0], 0.2f);
  EXPECT_EQ(out[1], -0.2f);
  // Frame 33 would start at byte 33 * 8 = 264.
  EXPECT_THROW(wb.SetCurPos(33), CFileException);  // beyond 256 bytes
}

TEST(WaveBuffer, HeaderCopiesAndDegenerateStates) {
  CWaveBuffer wb(64, RUNTIME_CLASS(CCyclicBuffer));
  WAVEHEADERSTRUCT h = Stereo16();
  h.dataSize = 1234;
  wb.SetHeader(&h);
  WAVEHEADERSTRUCT back;
  wb.GetHeader(&back);
  EXPECT_TRUE(back == h);

  // An empty header (frame size 0) counts nothing and moves nothing.
  wb.SetHeader(WAVEHEADERSTRUCT());
  std::uint8_t b[8] = {};
  EXPECT_EQ(wb.WriteSamples(b, 2), 0);
  EXPECT_EQ(wb.ReadSamples(b, 2), 0);
  EXPECT_EQ(wb.GetDataInBuffer(), 0);
  EXPECT_EQ(wb.GetFreeBufSpace(), 0);

  // Without storage, counting gives 0 but writing throws, with the same cause as a bare buffer
  // that has none.
  CWaveBuffer none;
  none.SetHeader(Stereo16());
  EXPECT_FALSE(none.HasStorage());
  EXPECT_EQ(none.GetDataInBuffer(), 0);
  EXPECT_EQ(FileCause([&] { none.WriteSamples(b, 1); }), CFileException::genericException);

  EXPECT_THROW(CWaveBuffer(64, RUNTIME_CLASS(CWaveBuffer)), CNotSupportedException);

  // A usable header has to be back before the write; with frame size 0 nothing would be stored,
  // and the checks after Clear would prove nothing.
  wb.SetHeader(Stereo16());
  wb.WriteSamples(b, 2);
  wb.Clear();
  EXPECT_EQ(wb.GetDataInBuffer(), 0);
  EXPECT_EQ(wb.GetCurPos(), 0);
}

}  // namespace
