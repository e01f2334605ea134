// The declicker's repair stage for one channel: a second detection on the
// residual of a high-order AR model that confirms, extends or rejects the
// Kalman detector's alarms and finds what it missed, the decaying one-sided
// bursts grown over their tails, and the least-squares AR interpolation
// (Lsar.h) of every gap.
//
// Samples go in as the Kalman detector emits them and come out kDelay
// samples later, one out for each one in; blocks of kBlock samples are
// analysed, decided and repaired as enough of the signal after them has
// arrived. Values are 16-bit samples. Reset allocates (run start); Push
// allocates nothing once the work arrays have grown to their block sizes.
// One thread (the detector's) uses an object.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "declick/Lsar.h"
#include "spectral/FftwPlanner.h"

class CRepairStage {
 public:
  static constexpr int kBlock = 2048;
  static constexpr int kContext = 512;  // samples on each side of a block in its AR fit
  static constexpr int kOrder = 32;
  // A block is final once the two after it are analysed and decided.
  static constexpr int kDelay = 3 * kBlock + kContext + kOrder + 512;

  // Flags given with each sample (the detector's flag ring).
  static constexpr unsigned kReplaced = 1;  // the detector repaired it
  static constexpr unsigned kProtected = 2;  // a protected speech region
  static constexpr unsigned kGuardKept = 8;  // an alarm the detector's guard kept as a transient

  // What the stage decided about a stretch: repaired (a gap the interpolation
  // filled) or kept (an alarm of the detector left as the signal).
  struct Event {
    std::int64_t start;  // sample index in the stream
    int length;
    bool kept;
  };

  // secondStage: the residual detection (off: the detector's alarms, widened
  // by 2 samples, are the gaps); extend: bursts grown over their tails.
  void Reset(bool secondStage, bool extend);
  // One sample: the value the detector emitted, the observed one, its flags.
  // True when a sample comes out (into out).
  bool Push(short emitted, short observed, unsigned flags, short& out);
  // Whether detection is on, read for each block as it is decided (the
  // processor's live detection switch and bypass).
  void SetDetecting(bool on) { m_bDetecting = on; }
  std::function<void(const Event&)> onEvent;

 private:
  static constexpr int kRing = 16 * kBlock;
  static constexpr int kMask = kRing - 1;
  void Analyze(std::int64_t block);
  static void Widen(unsigned char* u, int n, int k, int by);  // u[k-by .. k+by] = 1
  void Decide(std::int64_t block);
  void Repair(std::int64_t block);
  static void Residuals(const float* __restrict w, int n, const float* a, float* __restrict ef,
                        float* __restrict eb);
  // 1.4826 x the median of |e| over [from, to) (a Gaussian's deviation; the
  // clicks themselves do not move it), from every fourth sample.
  float LocalScale(const float* e, int from, int to);
  // Residual detection of one block: its regions (Judge) and bursts, into
  // the marks.
  void DecideRegions(std::int64_t from, std::int64_t to);
  void Judge(std::int64_t s, std::int64_t e);
  void DecideBursts(std::int64_t from, std::int64_t to);
  float StepScore(std::int64_t t) const;
  // The pitch lag near t when the signal there is voiced, and a region's
  // peak over the scores one and two periods away (0 when not voiced).
  bool Pitch(std::int64_t t, int& lag);
  float PeriodRatio(std::int64_t s, std::int64_t e, float peak);
  bool BurstEnd(std::int64_t t0, std::int64_t& end);
  float SideRatio(std::int64_t s, std::int64_t e, float peak, int half);
  // The mean square of one of the rings (the signal, the forward residual)
  // over [from, to), within what has arrived.
  double MeanSquare(const std::vector<float>& ring, std::int64_t from, std::int64_t to) const;
  float Hs(std::int64_t t) const;
  void SlidingMax(const float* x, int n, int w, float* out);
  void Mark(std::int64_t from, std::int64_t to);
  // The gaps of [from, to) from the marks (Gap reads them).
  void Gaps(std::int64_t from, std::int64_t to);
  bool Gap(std::int64_t t) const;
  // Fills the unsolved gap samples of [first, last) from their context,
  // which ends before limit.
  void Solve(std::int64_t first, std::int64_t last, std::int64_t limit);

  bool m_bSecond = true, m_bExtend = true, m_bDetecting = true;
  std::int64_t m_nIn = 0, m_nAnalyzed = 0, m_nDecided = 0, m_nRepaired = 0;
  // Rings of kRing samples, indexed by stream index & kMask.
  std::vector<short> m_base;          // what comes out unless repaired
  std::vector<float> m_x;             // the signal, repaired values written in
  std::vector<unsigned char> m_flag;  // the detector's flags
  std::vector<unsigned char> m_mark;  // bit 0 decided gap, bit 1 solved
  std::vector<float> m_sf, m_sb, m_hs, m_ef;  // residual scores, the forward residual
  std::vector<float> m_coef;                  // kOrder per block, 16 blocks
  std::int64_t m_hsEnd = 0;  // hs is known before this index
  // Scratch of one block window.
  std::vector<float> m_w, m_e, m_eb, m_sg, m_tmp, m_tmp2;
  std::vector<unsigned char> m_u, m_solve, m_closed;
  std::vector<unsigned char> m_gap;  // Gaps: from m_gapFrom to m_gapEnd
  std::int64_t m_gapFrom = 0, m_gapEnd = 0;
  LsarWork m_work;
  struct PitchEntry {
    std::int64_t piece = -1;
    int lag = 0;
    bool voiced = false;
  };
  PitchEntry m_pitch[8];
  FftwFloats m_fftIn, m_fftBins;
  FftwRealPlan m_fftForward, m_fftInverse;
};
