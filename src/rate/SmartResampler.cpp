/*
 * Converts a stream of 16-bit samples between two rates through three queues: input, interpolated
 * and output. Process low-passes before interpolating when the rate falls, and after it when the
 * rate rises, to remove what the lower of the two rates cannot carry. Results gather in m_outQueue
 * until Take removes them. A call to Process with count 0 or less ends the stream and releases
 * what the filter holds back.
 */
#include "rate/SmartResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

CSmartResampler::CSmartResampler() {
  m_chunks.reserve(2);
  m_inQueue.SetWordSize(2);
  m_interpQueue.SetWordSize(2);
  m_outQueue.SetWordSize(2);
}

CSmartResampler::~CSmartResampler() = default;

short* CSmartResampler::Data(CAutosizeBuffer& b) {
  b.GetBuffer(0, b.GetDataInBuffer(), m_chunks);
  return m_chunks.empty() ? nullptr : reinterpret_cast<short*>(m_chunks[0].pData);
}

// The loop body runs even for count 0, which lets a final call release the held-back samples. A
// final block of 30000 is cut into 14000, 14000 and 2000, and only the third piece carries the
// final flag.
void CSmartResampler::FilterInto(CAutosizeBuffer& dst, short* src, int count, bool final) {
  int done = 0;
  do {
    const int piece = std::min(std::max(count - done, 0), CMonoResampler::kMaxFilterPiece);
    const bool last = final && done + piece >= count;
    dst.SeekToEnd();
    // One piece can also release the history held from earlier ones, so the reservation covers
    // both; the unused tail is given back below.
    const int room = piece + CMonoResampler::kHistory + 8;
    auto* out = reinterpret_cast<short*>(dst.ReserveBuffer(room));
    int got = 0;
    m_pKernel->Filter2(src + done, piece, out, got, last ? 1 : 0);
    dst.ReleaseFromEnd(room - got);
    done += piece;
  } while (done < count);
}

int CSmartResampler::Process(short* samples, int count) {
  m_nSamplesIn += std::max(count, 0);
  const double ratio = static_cast<double>(m_nOutputRate) / std::max(1, m_nInputRate);
  if (!m_pKernel) {
    m_pKernel = std::make_unique<CMonoResampler>(m_nInputRate, m_nOutputRate, 8);
    m_pKernel->InitResampler();
    m_pKernel->InitFilter();
    m_pKernel->ChangeFilterOrder(m_pKernel->GetRequestedOrder());
    // Decided once for the stream: a filter switched on and off between
    // blocks would break its state.
    m_bFilter = !m_bNoFilter && !(ratio > 0.95 && ratio < 1.0526315789473684);
    // 22050 to 44100 takes Up2, 44100 to 22050 Decimate, and 44100 to 48000 Cubic, as do equal
    // rates.
    const int fi = m_nInputRate, fo = m_nOutputRate;
    if (fo == 2 * fi)
      m_kernel = Kernel::Up2;
    else if (fo == 4 * fi)
      m_kernel = Kernel::Up4;
    else if (fo > 0 && fo < fi && fi % fo == 0)
      m_kernel = Kernel::Decimate;
    else
      m_kernel = Kernel::Cubic;
  }
  const bool up = ratio > 1.0;
  const bool preFilter = m_bFilter && !up && ratio < 1.0;
  const bool postFilter = m_bFilter && up;

  // Input stage.
  if (!m_bStarted) {
    const short zero = 0;  // the first window's x0
    m_inQueue.SeekToEnd();
    m_inQueue.Write(&zero, 1);
    m_bStarted = true;
  }
  // With the leading zero these make N samples N + 4, so the four that an interpolator never
  // consumes are covered by padding.
  short zeros[3] = {0, 0, 0};
  const bool end = count <= 0;
  if (end) {
    if (preFilter)
      FilterInto(m_inQueue, zeros, 3, true);
    else
      m_inQueue.SeekToEnd(), m_inQueue.Write(zeros, 3);
  } else if (preFilter) {
    FilterInto(m_inQueue, samples, count, false);
  } else {
    m_inQueue.SeekToEnd();
    m_inQueue.Write(samples, count);
  }

  // Interpolation.
  const int avail = m_inQueue.GetDataInBuffer();
  const int room = static_cast<int>(std::ceil(avail * ratio)) + 1000;
  m_interpQueue.SeekToEnd();
  auto* dst = reinterpret_cast<short*>(m_interpQueue.ReserveBuffer(room));
  short* src = Data(m_inQueue);
  int used = 0, produced = 0;
  switch (m_kernel) {
    case Kernel::Up2:
      m_pKernel->Resample2to1(src, avail, dst, room, used, produced);
      break;
    case Kernel::Up4:
      m_pKernel->Resample4to1(src, avail, dst, room, used, produced);
      break;
    case Kernel::Decimate:
      m_pKernel->Resample1toN(src, avail, dst, room, used, produced);
      break;
    default:
      m_pKernel->Resample(src, avail, dst, room, used, produced);
      break;
  }
  m_interpQueue.ReleaseFromEnd(room - produced);
  // Unconsumed samples stay as the start of the next block's window; at the end they are dropped.
  m_inQueue.ReleaseFromFront(end ? avail : used);

  // Output stage.
  const int n = m_interpQueue.GetDataInBuffer();
  if (postFilter) {
    FilterInto(m_outQueue, Data(m_interpQueue), n, end);
  } else if (n > 0) {
    m_outQueue.SeekToEnd();
    m_outQueue.Write(Data(m_interpQueue), n);
  }
  m_interpQueue.ReleaseFromFront(n);
  if (end) m_bStarted = false;
  return m_outQueue.GetDataInBuffer();
}

int CSmartResampler::Take(short* dst, int max) {
  const int n = std::min(std::max(max, 0), m_outQueue.GetDataInBuffer());
  if (n > 0) {
    std::memcpy(dst, Data(m_outQueue), sizeof(short) * n);
    m_outQueue.ReleaseFromFront(n);
  }
  return n;
}
