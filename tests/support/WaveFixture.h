// Wave files for tests, built and read byte by byte, independently of the
// wave-file library: chunk builders for hand-made headers, canonical 8- and
// 16-bit files, and a reader of canonical files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/wavefile/WaveHeader.h"

namespace testsupport {

using Bytes = std::vector<unsigned char>;

inline void Put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
inline void Put32(Bytes& b, unsigned v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// A chunk with its pad byte after an odd body; `declared` overrides the size
// field (for headers that lie).
inline Bytes Chunk(const char* id, const Bytes& body, long declared = -1) {
  Bytes b(id, id + 4);
  Put32(b, declared < 0 ? static_cast<unsigned>(body.size()) : static_cast<unsigned>(declared));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}
inline Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes body{'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b{'R', 'I', 'F', 'F'};
  Put32(b, static_cast<unsigned>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// The 16-byte body of a fmt chunk.
inline Bytes Fmt(unsigned tag, unsigned ch, unsigned rate, unsigned bits) {
  Bytes b;
  Put16(b, tag);
  Put16(b, ch);
  Put32(b, rate);
  Put32(b, rate * ch * bits / 8);
  Put16(b, ch * bits / 8);
  Put16(b, bits);
  return b;
}
// A WAVE_FORMAT_EXTENSIBLE fmt body with the given sub-format tag.
inline Bytes FmtExtensible(unsigned sub, unsigned ch, unsigned rate, unsigned bits) {
  Bytes b = Fmt(0xFFFE, ch, rate, bits);
  Put16(b, 22);
  Put16(b, bits);
  Put32(b, ch == 2 ? 3 : 4);
  Put16(b, sub);
  const unsigned char tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  b.insert(b.end(), tail, tail + 14);
  return b;
}
inline Bytes Samples16(const std::vector<short>& s) {
  Bytes b;
  for (short v : s) Put16(b, static_cast<unsigned short>(v));
  return b;
}

inline tWAVEFORMATEX Format(int channels, int bits, int rate = 44100) {
  return PcmFormat(static_cast<unsigned>(rate), channels, bits);
}

// A canonical file (44-byte header) holding the given bytes of data, with the
// format's fields as given.
inline void WriteWaveBytes(const std::string& path, const tWAVEFORMATEX& f, const void* data, size_t bytes) {
  Bytes fmt;
  Put16(fmt, f.wFormatTag);
  Put16(fmt, f.nChannels);
  Put32(fmt, f.nSamplesPerSec);
  Put32(fmt, f.nAvgBytesPerSec);
  Put16(fmt, f.nBlockAlign);
  Put16(fmt, f.wBitsPerSample);
  const auto* p = static_cast<const unsigned char*>(data);
  const Bytes file = Riff({Chunk("fmt ", fmt), Chunk("data", Bytes(p, p + bytes))});
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline void WriteWave16(const std::string& path, int channels, const std::vector<short>& samples,
                        int rate = 44100) {
  const Bytes data = Samples16(samples);
  WriteWaveBytes(path, Format(channels, 16, rate), data.data(), data.size());
}

struct WaveContent {
  WAVEHEADERSTRUCT header;
  std::vector<unsigned char> data;
  std::vector<short> Samples16() const {
    std::vector<short> s(data.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), data.data(), s.size() * 2);
    return s;
  }
  int Frames() const { return header.blockAlign ? static_cast<int>(data.size() / header.blockAlign) : 0; }
};

// Reads a file with a 44-byte canonical header; the data size field is
// checked against the bytes present.
inline WaveContent ReadWave(const std::string& path) {
  WaveContent w;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(all.size(), 44u) << path;
  if (all.size() < 44) return w;
  std::memcpy(&w.header, all.data(), 44);
  EXPECT_EQ(std::memcmp(w.header.data, "data", 4), 0) << path;
  // An odd-sized data chunk is followed by its pad byte.
  const size_t size = w.header.dataSize;
  EXPECT_EQ(size + (size & 1), all.size() - 44) << path;
  w.data.assign(all.begin() + 44,
                all.begin() + 44 + static_cast<std::ptrdiff_t>(std::min(size, all.size() - 44)));
  return w;
}

}  // namespace testsupport
