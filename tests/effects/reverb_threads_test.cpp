// Reverb engines made and run on several threads at once (FFTW planning
// under the process-wide lock, each engine with its own random sources)
// give the output an engine on the main thread gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "effects/Echo.h"

namespace {

std::vector<short> Render(int rate) {
  CEcho e;
  e.SetDataBufferN(15);
  if (!e.Init(rate / 10, rate / 5, 2 * rate, 1.0, 1.0, 0, 0.25, 1.0)) return {};
  e.SetStereo(1);
  e.SetDataBufferN(10);
  if (!e.ParametersChanged(rate / 20, rate / 10, rate / 2, 1.0, 2.0, 0, 0.5, 1.0)) return {};
  std::uint32_t seed = 11;
  std::vector<short> x(static_cast<size_t>(rate) * 2), y(x.size());
  for (auto& v : x) {
    seed = seed * 214013u + 2531011u;
    v = static_cast<short>(static_cast<int>((seed >> 16) & 0x7fff) - 16384);
  }
  const int b = e.GetDataBufferLength();
  for (int i = 0; i < rate; i += b) {
    const int n = std::min(b, rate - i);
    e.Filtering(x.data() + 2 * i, n, y.data() + 2 * i);
  }
  return y;
}

}  // namespace

TEST(EchoThreads, EqualSettingsGiveEqualOutputOnEveryThread) {
  const std::vector<short> expected = Render(22050);
  ASSERT_FALSE(expected.empty());
  std::vector<std::vector<short>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r] { r = Render(22050); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}
