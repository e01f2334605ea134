/*
 * Prints how well the declicker restores a synthetic signal and how much it alters samples that
 * were never corrupted; nothing is asserted, so the numbers are there to be read. Each render goes
 * with its clean and dirty signals to one shared statistics function, which compares them index by
 * index and so needs all three aligned.
 */
#include <gtest/gtest.h>
#include "DeclickFixtures.h"
using namespace dctest;
static void stats(const char* name, const std::vector<short>& clean, const std::vector<short>& dirty, const std::vector<short>& out) {
  int big = 0, ok = 0; long altered = 0, cleanN = 0; double err1 = 0; int n1 = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    const int e0 = std::abs(dirty[i] - clean[i]);
    const int e1 = std::abs(out[i] - clean[i]);
    // An error of 1000 or more counts as a click, recovered when at most half of it is left: 1001
    // allows 500.
    if (e0 >= 1000) { ++big; if (e1 <= e0 / 2) ++ok; }
    if (e0 == 0) { ++cleanN; if (out[i] != dirty[i]) ++altered; }
    if (e0 > 0) { err1 += e1; ++n1; }
  }
  std::printf("%s: snr %.2f -> %.2f, recovered %.1f%% of %d, altered clean %.3f%%, mean err on corrupted %.1f\n", name,
              SnrDb(clean, dirty), SnrDb(clean, out), 100.0 * ok / std::max(big, 1), big, 100.0 * altered / cleanN, err1 / std::max(n1,1));
}
TEST(Scratch, Quality) {
  auto clean = CleanSignal(5 * 44100);
  auto dirty = clean;
  AddClicks(dirty, 2205);
  for (bool split : {false, true}) for (bool guard : {false, true}) {
    auto out = Render(dirty, 1, Defaults(split), guard);
    char nm[64]; std::snprintf(nm, sizeof nm, "split %d guard %d", split, guard);
    stats(nm, clean, dirty, out);
  }
  auto p = Defaults(false); p.init.threshold = 5;
  auto out = Render(clean, 1, p);
  stats("clean T5", clean, clean, out);
  // The input has no added clicks, so the repairs collected here count as false alarms.
  std::vector<KalmanRepair> reps; Render(clean, 1, p, false, &reps);
  std::printf("false alarms T5: %zu in 5 s\n", reps.size());
  reps.clear(); Render(clean, 1, Defaults(true), false, &reps);
  std::printf("false alarms default: %zu in 5 s\n", reps.size());
  // isolated one-sample clicks
  auto d1 = clean; AddClicks(d1, 2205, 9, 3000, 1);
  auto o1 = Render(d1, 1, Defaults(false));
  stats("isolated", clean, d1, o1);
}
