// CTimeScaler: changes the duration of 16-bit PCM (mono or interleaved
// stereo) without changing its pitch, by waveform-similarity overlap-add of
// Hann-windowed half frames.
//
// Counts are samples over all channels unless a name says frames. One thread
// at a time. Init allocates; Scaling allocates only when a block is larger
// than every block before it; nothing blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rate_kernels/TimeScalerOnsets.h"

class CTimeScaler {
 public:
  CTimeScaler() = default;

  // rateUnits = sampleRate × channels.
  void SetInputFormat(int sampleRate, int channels);
  // Frame unit 400, search unit 150 and the stored classifier settings.
  void Init(double scale, int voicingMode);
  // scale = input hop / output hop (≤ 0 → 1). Frames are frameUnit × k and
  // the search half-range searchUnit × k samples, k = max(1, rateUnits div
  // 22050). Discards any stream in progress.
  void Init(double scale, int voicingMode, int frameUnit, int searchUnit, double refLevel, double zcrLow,
            double zcrHigh, int coverPercent);
  // New scale and classifier thresholds; the stream in progress continues.
  void ModifyParameters(double scale, int voicingMode, double zcrLow, double zcrHigh);
  // Processes inCount samples; first != 0 starts a new stream, final != 0
  // ends it (inCount may be 0): the output of a stream is then
  // round(input frames / scale) frames long. Returns the samples written to
  // out, which must hold GetMaxOutput(inCount).
  int Scaling(short* in, int inCount, short* out, int first, int final);
  // On: a final call ends the output with the last sample made from the
  // input instead of at the stream's scaled length (which may end with up
  // to the search range of silence); for a stream closed in mid-signal.
  void SetEndAtContent(bool on) { m_bEndAtContent = on; }
  // Transient mode (off: the search above). On: once the read point drifts
  // past half the search range from its nominal position a splice pulls it
  // back, searching half the range around it with ties to the nominal
  // position (a candidate elsewhere in the range wins only when it matches
  // four times better: a held tone's period); each onset (COnsetDetector) is
  // read so that it lands at its scaled time, after a splice that ends
  // before it and is aligned on what comes before, and no splice reads an
  // onset twice, early or not at all. Takes effect at the next Init.
  void SetTransientMode(bool on) { m_bTransient = on; }
  bool GetTransientMode() const { return m_bTransient; }
  // Room Scaling needs in its output for a call of inCount samples.
  int GetMaxOutput(int inCount) const;

  int GetFrameLength() const { return m_L; }
  int GetSearchRange() const { return m_R; }
  int GetHop() const { return m_Ha; }
  double GetScale() const { return m_dScale; }
  const std::vector<int>& GetCoverage() const { return m_coverList; }

  // The generator of the coverage lists: 15-bit values, restarted with seed 1.
  struct Random {
    std::uint32_t s = 1;
    int operator()() {
      s = s * 214013u + 2531011u;
      return static_cast<int>((s >> 16) & 0x7fff);
    }
  };

 private:
  int LookForSimOpt3(const double* target, const short* x);
  // Subset distances of the candidates o = first + step·m, m < count, to
  // target, into m_dist (x: the search window's start).
  void Distances(const double* target, const short* x, int first, int count);
  // The transient mode's pass and its searches (offsets relative to m_work).
  void PassTransient(short*& out);
  struct Range {
    int lo, hi;  // inclusive; empty when lo > hi
  };
  int SearchNear(Range nearby, Range far, double nominal);
  int AlignOnset(int q0, int lo, int hi);
  double VoiceUnvoice(const double* frame, int L);
  void CoverageCal(int percent);
  void CoverageCalStereo(int percent);
  void ResetStream();
  void SetHop();
  // The hop for the segment just kept, scaled by how voiced it is.
  void SetVoicedHop();
  int WindowStart(double pos) const;
  void StartStream(short*& out);
  void Pass(short*& out);

  int m_bStereo = 0;
  int m_nCoverPercent = 50;
  int m_nCoverCount = 0;
  std::vector<int> m_coverList;
  int m_nRateUnits = 22050;
  int m_nLastOffset = 0;
  double m_dRefLevel = 7000.0;
  double m_dTrackedLevel = 0.0;
  int m_nFrameCount = 0;
  int m_nExpectedOffset = 0;
  double m_dScale = 1.0;
  int m_nVoicingMode = 0;
  int m_L = 0;
  int m_Ha = 0;
  int m_R = 0;
  double m_dZcrLow = 0.1;
  double m_dZcrHigh = 0.3;
  std::vector<double> m_window;
  std::vector<short> m_prev;  // the natural continuation of the output, L samples

  // The stream: m_work holds the carried input followed by the new block.
  std::vector<short> m_work;
  int m_nCarry = 0;
  bool m_bStarted = false;
  bool m_bEndAtContent = false;
  double m_dHop = 0.0;             // nominal input hop, kept unrounded
  double m_dPos = 0.0;             // nominal input position, relative to m_work
  int m_nS = 0;                    // search window start, relative to m_work
  int m_nN = 0;                    // natural continuation, relative to m_work
  std::int64_t m_nBase = 0;        // stream sample index of m_work[0]
  std::int64_t m_nInTotal = 0;     // samples given since the stream started
  std::int64_t m_nOutTotal = 0;    // samples written since the stream started
  double m_dExpectedFrames = 0.0;  // Σ input frames / scale, the stream's length
  std::vector<double> m_target;    // prev × window
  std::vector<double> m_xd;        // the search window as doubles
  std::vector<double> m_dist;      // distance of every candidate

  // Transient mode.
  bool m_bTransient = false;
  COnsetDetector m_detector;
  std::vector<std::int64_t> m_onsets;  // stream indices not yet passed, ascending
  std::size_t m_nOnsetHead = 0;
  std::int64_t m_nHoldUntil = 0;  // no splice fades out or reads again input before this stream index
  int m_nPre = 0, m_nPost = 0, m_nAlign = 0;  // samples: onset guard before and after, alignment range
};
