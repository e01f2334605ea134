// The audio format records: tWAVEFORMATEX (18 bytes) and the 44-byte
// canonical wave header WAVEHEADERSTRUCT that buffers, processors and files
// carry their format in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/core/Types.h"

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(tWAVEFORMATEX) == 18);

// A PCM format record: RATE Hz, CHANNELS of BITS-bit samples.
inline tWAVEFORMATEX PcmFormat(unsigned rate, int channels, int bits) {
  tWAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<WORD>(bits);
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// 8-bit PCM (unsigned, 128 the zero) as 16-bit and back: the 8 bits are the
// 16-bit sample's top byte.
inline short Widen8(std::uint8_t u) { return static_cast<short>((static_cast<int>(u) - 128) * 256); }
inline std::uint8_t Narrow16(short s) { return static_cast<std::uint8_t>((s >> 8) + 128); }
inline void Widen8(const std::uint8_t* in, short* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Widen8(in[i]);
}
inline void Narrow16(const short* in, std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Narrow16(in[i]);
}

// The largest magnitude, on the 16-bit scale, of FRAMES frames of CHANNELS
// samples in a processor's working format: unsigned bytes when a frame takes
// FRAMEBYTES == CHANNELS bytes (a processor that works in 8 bits), else
// 16-bit samples.
inline int PcmPeak(const std::uint8_t* data, std::size_t frames, int frameBytes, int channels) {
  int peak = 0;
  const std::size_t samples = frames * static_cast<std::size_t>(channels);
  if (frameBytes == channels) {
    for (std::size_t i = 0; i < samples; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(Widen8(data[i]))));
  } else {
    const auto* s = reinterpret_cast<const short*>(data);
    for (std::size_t i = 0; i < samples; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
  }
  return peak;
}

// Samples at full scale among FRAMES frames laid out as for PcmPeak: 16-bit
// values of at least 32767 in magnitude, 8-bit values 0 and 255. What a
// processor saturates lands there, so a count that grows from a stage's
// input to its output tells that the stage clipped.
inline std::int64_t PcmFullScale(const std::uint8_t* data, std::size_t frames, int frameBytes, int channels) {
  std::int64_t count = 0;
  const std::size_t samples = frames * static_cast<std::size_t>(channels);
  if (frameBytes == channels) {
    for (std::size_t i = 0; i < samples; ++i) count += (data[i] == 0 || data[i] == 255) ? 1 : 0;
  } else {
    const auto* s = reinterpret_cast<const short*>(data);
    for (std::size_t i = 0; i < samples; ++i) count += (s[i] >= 32767 || s[i] <= -32767) ? 1 : 0;
  }
  return count;
}

// Byte layout (little-endian): "RIFF" 0, RIFF size 4, "WAVE" 8, "fmt " 12,
// fmt size 16, format tag 20, channels 22, sample rate 24, byte rate 28,
// block align 32, bits per sample 34, "data" 36, data size 40.
struct WAVEHEADERSTRUCT {
  char riff[4];
  DWORD riffSize;
  char wave[4];
  char fmt[4];
  DWORD fmtSize;
  WORD formatTag;
  WORD channels;
  DWORD sampleRate;
  DWORD byteRate;
  WORD blockAlign;
  WORD bitsPerSample;
  char data[4];
  DWORD dataSize;

  // An empty PCM header: tags set, every number 0.
  WAVEHEADERSTRUCT() {
    std::memset(this, 0, sizeof *this);
    std::memcpy(riff, "RIFF", 4);
    std::memcpy(wave, "WAVE", 4);
    std::memcpy(fmt, "fmt ", 4);
    std::memcpy(data, "data", 4);
    fmtSize = 16;
    formatTag = WAVE_FORMAT_PCM;
    riffSize = 36;
  }

  WAVEHEADERSTRUCT(const tWAVEFORMATEX& f)
      : WAVEHEADERSTRUCT() {  // NOLINT: converting, as the system uses it
    formatTag = f.wFormatTag;
    channels = f.nChannels;
    sampleRate = f.nSamplesPerSec;
    byteRate = f.nAvgBytesPerSec;
    blockAlign = f.nBlockAlign;
    bitsPerSample = f.wBitsPerSample;
  }

  operator tWAVEFORMATEX() const {  // NOLINT
    tWAVEFORMATEX f{};
    f.wFormatTag = formatTag;
    f.nChannels = channels;
    f.nSamplesPerSec = sampleRate;
    f.nAvgBytesPerSec = byteRate;
    f.nBlockAlign = blockAlign;
    f.wBitsPerSample = bitsPerSample;
    f.cbSize = 0;
    return f;
  }

  bool operator==(const WAVEHEADERSTRUCT& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }

  // Recomputes block align, byte rate and RIFF size from channels, bits, rate
  // and data size.
  void Recalculate() {
    blockAlign = static_cast<WORD>(channels * ((bitsPerSample + 7) / 8));
    byteRate = sampleRate * blockAlign;
    riffSize = 36 + dataSize;
  }
};
static_assert(sizeof(WAVEHEADERSTRUCT) == 44);
static_assert(offsetof(WAVEHEADERSTRUCT, blockAlign) == 32);
static_assert(offsetof(WAVEHEADERSTRUCT, bitsPerSample) == 34);
