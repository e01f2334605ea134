#include <gtest/gtest.h>

#include "DeclickFixtures.h"

using namespace dctest;

TEST(DeClickSmoke, RendersAndRepairs) {
  auto clean = CleanSignal(3 * 44100);
  auto dirty = clean;
  auto clicks = AddClicks(dirty, 2205);
  for (bool split : {false, true}) {
    std::vector<KalmanRepair> repairs;
    auto out = Render(dirty, 1, Defaults(split), false, &repairs);
    ASSERT_EQ(out.size(), dirty.size());
    std::printf("split %d: in %.2f dB out %.2f dB repairs %zu clicks %zu\n", split, SnrDb(clean, dirty),
                SnrDb(clean, out), repairs.size(), clicks.size());
  }
}
