// One channel (or the mix of all) of a stretch of a wave file, as floats in
// −1 … 1, for the pictures and the studio's views.
//
// Any thread; reading blocks on the disk and allocates the excerpt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SoundExcerpt {
  unsigned rate = 0;
  int channels = 0;             // of the file
  std::int64_t fileFrames = 0;  // of the whole file
  std::int64_t startFrame = 0;  // where the excerpt starts in the file
  std::vector<float> samples;   // one value per frame, −1 … 1

  double StartSeconds() const { return rate ? static_cast<double>(startFrame) / rate : 0.0; }
  double Seconds() const { return rate ? static_cast<double>(samples.size()) / rate : 0.0; }
};

struct ExcerptRequest {
  int channel = 0;          // 1-based; 0 mixes the channels (their mean)
  double startSeconds = 0;  // cut to the file
  double endSeconds = -1;   // < 0: the end of the file; cut to the file
};

// Reads the request into out. false with error "NAME: reason" when the file
// cannot be read, the channel does not exist or the stretch is empty.
// progress (optional) gets 0 … 1 as the file is read; a set cancel flag ends
// the read early with error "cancelled".
bool ReadExcerpt(const std::string& path, const ExcerptRequest& request, SoundExcerpt& out,
                 std::string& error, const std::function<void(double)>& progress = {},
                 const std::atomic<bool>* cancel = nullptr);
