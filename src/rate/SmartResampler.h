// CSmartResampler: a self-buffering rate converter for one channel of 16-bit
// samples. Blocks of any length go in with Process; the converted samples
// collect in an output queue that Take empties.
//
// Rates are samples per second, counts samples. One thread at a time;
// nothing blocks; the queues grow (and shrink back) as blocks need.
#pragma once

#include <memory>
#include <vector>

#include "rate_kernels/ResamplingFilters.h"
#include "storage/Buffer.h"

class CSmartResampler {
 public:
  CSmartResampler();
  ~CSmartResampler();
  CSmartResampler(const CSmartResampler&) = delete;
  CSmartResampler& operator=(const CSmartResampler&) = delete;

  // Before the first Process.
  void SetRates(int inRate, int outRate) { m_nInputRate = inRate, m_nOutputRate = outRate; }
  // Converts count more samples; count ≤ 0 ends the signal (flushes the
  // interpolator and the filter). Returns the samples in the output queue.
  int Process(short* samples, int count);
  // Moves up to max samples from the front of the output queue to dst;
  // returns how many.
  int Take(short* dst, int max);
  int GetOutputCount() const { return m_outQueue.GetDataInBuffer(); }

  int m_nInputRate = 22050;
  int m_nOutputRate = 22050;
  bool m_bNoFilter = false;
  long long m_nSamplesIn = 0;

 private:
  enum class Kernel { Cubic, Up2, Up4, Decimate };
  // Appends through the kernel's filter in pieces of at most 14000 samples.
  void FilterInto(CAutosizeBuffer& dst, short* src, int count, bool final);
  // The queue's samples (a CAutosizeBuffer holds them in one piece).
  short* Data(CAutosizeBuffer& b);

  std::unique_ptr<CMonoResampler> m_pKernel;
  CAutosizeBuffer m_inQueue{65536, 16384};
  CAutosizeBuffer m_interpQueue{65536, 16384};
  CAutosizeBuffer m_outQueue{65536, 16384};
  Kernel m_kernel = Kernel::Cubic;
  bool m_bFilter = false;
  bool m_bStarted = false;
  std::vector<BufferChunkStruct> m_chunks;  // Data's, kept so no block allocates
};
