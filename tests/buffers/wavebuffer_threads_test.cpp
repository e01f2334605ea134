#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "storage/WaveBuffer.h"

namespace {

// A producer appends frames while a consumer takes them from the front, each
// holding the buffer's lock across its steps as the endpoints do. The ring's
// capacity is not a whole number of frames, so writes keep dropping partial
// frames at the wrap.
TEST(WaveBufferThreads, EveryFrameArrivesInOrder) {
  constexpr std::uint32_t kFrames = 200000;
  CWaveBuffer wb(4094, RUNTIME_CLASS(CCyclicBuffer));
  WAVEHEADERSTRUCT h;
  h.channels = 2;
  h.bitsPerSample = 16;
  h.Recalculate();
  wb.SetHeader(h);

  std::thread producer([&] {
    std::vector<std::uint32_t> block(700);
    std::uint32_t next = 0;
    int size = 1;
    while (next < kFrames) {
      const int n =
          static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(size), kFrames - next));
      for (int i = 0; i < n; ++i) block[static_cast<size_t>(i)] = next + static_cast<std::uint32_t>(i);
      wb.Lock();
      wb.SetCurPos(wb.GetDataInBuffer());
      const int written = wb.WriteSamples(block.data(), n);
      wb.Unlock();
      next += static_cast<std::uint32_t>(written);
      if (written == 0) std::this_thread::yield();
      size = (size + 37) % 700 + 1;
    }
  });

  std::vector<std::uint32_t> received;
  received.reserve(kFrames);
  std::vector<std::uint32_t> block(512);
  bool startsMatch = true;
  while (received.size() < kFrames) {
    wb.Lock();
    startsMatch = startsMatch && wb.GetAbsoluteBufferStart() == static_cast<int>(received.size());
    wb.SetCurPos(0);
    const int n = wb.ReadSamples(block.data(), static_cast<int>(block.size()));
    wb.ReleaseFromFront(n);
    wb.Unlock();
    received.insert(received.end(), block.begin(), block.begin() + n);
    if (n == 0) std::this_thread::yield();
  }
  producer.join();

  EXPECT_TRUE(startsMatch);
  EXPECT_EQ(wb.GetDataInBuffer(), 0);
  for (std::uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(received[i], i) << "frame " << i;
}

}  // namespace
