/*
 * Opens a wave file, turns the requested seconds into a frame range, then reads that range block
 * by block and reduces each frame to one float. The checks run in order: file, channel, range,
 * size. The fields of out are set only after they all pass, so a request refused by a check leaves
 * out as it was.
 */
#include "analysis/Excerpt.h"

#include <algorithm>
#include <cmath>

#include "platform/core/NumberText.h"
#include "platform/wavefile/WaveFile.h"

bool ReadExcerpt(const std::string& path, const ExcerptRequest& request, SoundExcerpt& out,
                 std::string& error, const std::function<void(double)>& progress,
                 const std::atomic<bool>* cancel) {
  CWaveFile file;
  if (!file.Open(path.c_str(), CWaveFile::modeWaveRead)) {
    error = file.GetErrorText().str();
    return false;
  }
  const WAVEHEADERSTRUCT h = file.GetHeader(false);
  const int channels = h.channels;
  if (request.channel < 0 || request.channel > channels) {
    error = path + ": has no channel " + std::to_string(request.channel) + " (it has " +
            std::to_string(channels) + ")";
    return false;
  }
  const std::int64_t total = file.GetTotalFrames64();
  auto frameAt = [&](double s) {
    // Written as !(s > 0) so that NaN lands on frame 0 along with negative times. At 44100 Hz, 1.5
    // s gives frame 66150, or total if the file is shorter.
    if (!(s > 0)) return std::int64_t{0};
    return std::min(total, static_cast<std::int64_t>(std::llround(s * h.sampleRate)));
  };
  const std::int64_t from = frameAt(request.startSeconds);
  const std::int64_t to = request.endSeconds < 0 ? total : frameAt(request.endSeconds);
  if (to <= from) {
    error = path + ": the stretch asked for holds no frames (the file lasts " +
            numtext::General(static_cast<double>(total) / h.sampleRate) + " s)";
    return false;
  }
  // Both numbers are narrowed to int further down, the start for Seek and the length for each
  // read.
  if (from > INT32_MAX || to - from > INT32_MAX) {
    error = path + ": the stretch is too long to show (start it earlier than frame 2^31 and keep it shorter)";
    return false;
  }
  out.rate = h.sampleRate;
  out.channels = channels;
  out.fileFrames = total;
  out.startFrame = from;
  out.samples.assign(static_cast<size_t>(to - from), 0.0f);
  file.Seek(static_cast<int>(from), 0);

  constexpr int kBlock = 65536;
  std::vector<float> block(static_cast<size_t>(kBlock) * channels);
  const float scale = 1.0f / 32768.0f;
  std::int64_t done = 0;
  while (done < to - from) {
    // Polled once per block of at most 65536 frames. A cancelled read leaves out partly filled, so
    // the return value has to be checked before out is used.
    if (cancel && cancel->load()) {
      error = "cancelled";
      return false;
    }
    const int want = static_cast<int>(std::min<std::int64_t>(kBlock, to - from - done));
    const int got = file.ReadFloat(block.data(), want);
    if (got <= 0) break;  // a file that ended early keeps silence after it
    float* dst = out.samples.data() + done;
    if (request.channel > 0) {
      for (int i = 0; i < got; ++i)
        dst[i] = block[static_cast<size_t>(i) * channels + request.channel - 1] * scale;
    } else {
      // Scaling and averaging share one factor: for two channels it is 1/65536, so 16384 and 0
      // give 0.25.
      const float mix = scale / static_cast<float>(channels);
      for (int i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += block[static_cast<size_t>(i) * channels + c];
        dst[i] = sum * mix;
      }
    }
    done += got;
    if (progress) progress(static_cast<double>(done) / static_cast<double>(to - from));
  }
  return true;
}
