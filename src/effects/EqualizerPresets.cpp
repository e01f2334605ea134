/*
 * Loads, saves and applies equalizer presets held in one little-endian binary file. The layout is
 * a 16-bit preset count, that many fixed-width names, then the ten-, nine- and eight-band tables,
 * the flags and the master gains, whose sizes do not depend on the count. Reader and writer walk
 * these sections in the same order with no markers between them, so a change to one must be
 * mirrored in the other. Applying a preset works on the loaded record alone and touches no file.
 */
#include "effects/EqualizerPresets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Utilities.h"
#include "effects/Equalizer.h"
#include "platform/core/StringTable.h"
#include "platform/wavefile/WinFile.h"

namespace {

// Little-endian reader over the file's bytes; values past the end read as 0.
struct ByteView {
  const std::vector<unsigned char>& bytes;
  std::int16_t Int16(size_t offset) const {
    // A lone last byte also reads as 0, so a file that ends early yields zeros for the remaining
    // table entries instead of an error. The cast restores the sign: bytes F1 FF combine to 65521
    // and become -15.
    if (offset + 2 > bytes.size()) return 0;
    return static_cast<std::int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
  }
};

void PutInt16(std::vector<unsigned char>& out, std::int16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>((static_cast<std::uint16_t>(v) >> 8) & 0xFF));
}

}  // namespace

CString GetEqualizerPresetsFolder() { return GetUserAppFolder(); }

CString GetEqualizerPresetsPath() { return JoinPath(GetEqualizerPresetsFolder().GetString(), "zarnwin.eql"); }

// Returns 1 on success. On refusal it returns 0, leaves presets reset rather than half filled, and
// sets pReason if one was given.
int ReadEqualizerPresets(const char* path, CEqualizerPresets& presets, CString* pReason) {
  presets = CEqualizerPresets{};
  const auto refuse = [&](const char* reason) {
    presets = CEqualizerPresets{};
    if (pReason != nullptr) *pReason = reason;
    return 0;
  };
  if (path == nullptr || !FileExists(path)) return refuse("no such file");
  CWinFile file;
  if (!file.Open(path, CWinFile::modeRead)) return refuse(file.GetErrorReason());
  std::vector<unsigned char> bytes(static_cast<size_t>(std::max<std::int64_t>(0, file.GetFileSize())));
  size_t got = 0;
  // A read may deliver less than asked, so the loop continues from got. The 1 MiB cap keeps each
  // request within int.
  while (got < bytes.size()) {
    const int n =
        file.Read(bytes.data() + got, static_cast<int>(std::min<size_t>(bytes.size() - got, 1 << 20)));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  file.Close();

  const ByteView view{bytes};
  const int declared = view.Int16(0);
  // An empty file reads as count 0 and is accepted with no names.
  if (declared < 0) return refuse("damaged presets file (a negative preset count)");
  const int count = std::min(declared, kEqualizerPresetSlots);
  for (int i = 0; i < count; ++i) {
    const size_t start = 2 + static_cast<size_t>(kEqualizerPresetNameBytes) * i;
    std::string name;
    // A name ends at its first zero byte, at the end of its field or at the end of the file. Bytes
    // from 0x80 up are kept as they are.
    for (size_t k = start; k < start + kEqualizerPresetNameBytes && k < bytes.size() && bytes[k] != 0; ++k) {
      if (bytes[k] < 0x20 || bytes[k] == 0x7F)
        return refuse("damaged presets file (a name holds control characters)");
      name.push_back(static_cast<char>(bytes[k]));
    }
    presets.names.emplace_back(name.c_str());
  }
  // Uses the declared count, not the capped one: the tables start after all the names in the file,
  // including those beyond kEqualizerPresetSlots that were not loaded.
  size_t at = 2 + static_cast<size_t>(kEqualizerPresetNameBytes) * declared;
  for (auto& row : presets.rows10)
    for (std::int16_t& v : row) v = view.Int16(at), at += 2;
  for (auto& row : presets.rows9)
    for (std::int16_t& v : row) v = view.Int16(at), at += 2;
  for (auto& row : presets.rows8)
    for (std::int16_t& v : row) v = view.Int16(at), at += 2;
  for (std::int16_t& v : presets.flags) v = view.Int16(at), at += 2;
  for (std::int16_t& v : presets.masters) v = view.Int16(at), at += 2;
  return 1;
}

int WriteEqualizerPresets(const char* path, const CEqualizerPresets& presets) {
  const int count = std::min<int>(static_cast<int>(presets.names.size()), kEqualizerPresetSlots);
  std::vector<unsigned char> out;
  PutInt16(out, static_cast<std::int16_t>(count));
  for (int i = 0; i < count; ++i) {
    unsigned char name[kEqualizerPresetNameBytes] = {};
    const CString& s = presets.names[i];
    // Copying at most one byte less than the zeroed field keeps a terminator, so longer names are
    // cut.
    std::memcpy(name, s.GetString(),
                std::min<size_t>(std::strlen(s.GetString()), kEqualizerPresetNameBytes - 1));
    out.insert(out.end(), name, name + kEqualizerPresetNameBytes);
  }
  for (const auto& row : presets.rows10)
    for (std::int16_t v : row) PutInt16(out, v);
  for (const auto& row : presets.rows9)
    for (std::int16_t v : row) PutInt16(out, v);
  for (const auto& row : presets.rows8)
    for (std::int16_t v : row) PutInt16(out, v);
  for (std::int16_t v : presets.flags) PutInt16(out, v);
  for (std::int16_t v : presets.masters) PutInt16(out, v);

  // The data goes to a temporary file first and is renamed over the target only once written and
  // closed, so a failed write leaves the previous presets in place.
  const std::string target = path ? path : "";
  const std::string temp = target + ".tmp";
  CWinFile file;
  bool ok = !target.empty() && file.Open(temp.c_str(), CWinFile::modeCreate | CWinFile::modeReadWrite);
  CString reason = ok ? CString() : file.GetErrorText();
  if (ok) {
    ok = file.Write(out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
    // Close comes first in the expression so that it runs even after a failed write.
    ok = file.Close() && ok;
    if (!ok) reason = file.GetErrorText();
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    reason = CString((target + ": " + std::strerror(errno)).c_str());
  }
  if (!ok) {
    std::remove(temp.c_str());
    const std::string text =
        "The equalizer presets could not be saved to " + target +
        (reason.IsEmpty() ? std::string(".") : std::string(" (") + reason.GetString() + ").");
    ShowMessageBox(text.c_str(), -1);
    return 0;
  }
  return 1;
}

// Returns 0 with params untouched for an index without a name or a band count other than 8, 9 or
// 10.
int ApplyEqualizerPreset(const CEqualizerPresets& presets, int index, int bandCount,
                         CEqualizerSoundProcessorParams& params, bool takeMaster) {
  if (index < 0 || index >= static_cast<int>(presets.names.size())) return 0;
  const std::int16_t* row = nullptr;
  std::int16_t bit = 0;
  switch (bandCount) {
    case 10:
      row = presets.rows10[index], bit = kPresetFlag10Bands;
      break;
    case 9:
      row = presets.rows9[index], bit = kPresetFlag9Bands;
      break;
    case 8:
      row = presets.rows8[index], bit = kPresetFlag8Bands;
      break;
    default:
      return 0;
  }
  // A clear flag only brings up the message; the row is still applied.
  if ((presets.flags[index] & bit) == 0) ShowMessageBox(IDS_PRESET_OTHER_RATE, -1);
  params.m_nBandCount = static_cast<std::int16_t>(bandCount);
  // Only the first bandCount values are replaced; with 8, the last two entries keep their old
  // contents.
  std::copy_n(row, bandCount, params.m_nBandValues);
  if (takeMaster) params.m_nMasterGain = presets.masters[index];
  return 1;
}
