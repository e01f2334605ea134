// CSoundProcessorParams: the base of every processor's parameter record, with
// the shared archive layout (a 32-bit size tag, then the fields).
//
// Records are plain values: copied, compared and stored by any thread that
// owns them; they take no locks and do not block. Only Clone allocates.
// A processor copies a record it is handed under its processing lock.
//
// Writing a derived record:
//   class CEchoSoundProcessorParams : public CSoundProcessorParams {
//    public:
//     bool operator==(const CSoundProcessorParams& o) const override;  // compare fields
//     CSoundProcessorParams& operator=(const CSoundProcessorParams& o) override;
//     int GetSize() const override { return 12; }
//     void SerializeIn(CArchive& ar) override {
//       if (BeginSerializeIn(ar)) ar >> m_nDelay >> m_fGain;
//     }
//     void SerializeOut(CArchive& ar) const override {
//       BeginSerializeOut(ar);
//       ar << m_nDelay << m_fGain;
//     }
//     DECLARE_PARAMS_CLONE(CEchoSoundProcessorParams)
//     ParamTable GetParamTable() const override;
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/ParamTable.h"
#include "platform/core/Archive.h"
#include "platform/core/String.h"

class CSoundProcessorParams {
 public:
  CSoundProcessorParams() = default;
  CSoundProcessorParams(const CSoundProcessorParams&) = default;
  virtual ~CSoundProcessorParams() = default;

  // True when the other record (of the same class) holds the same settings.
  // The base has none, so it equals anything. bool, so that != works on
  // every record. Compare two records through the same static type (both
  // CSoundProcessorParams&, or both the derived class): with mixed static
  // types C++20 may call the derived class's version on a plain record.
  virtual bool operator==(const CSoundProcessorParams& other) const;
  // Copies the settings of the other record (of the same class).
  virtual CSoundProcessorParams& operator=(const CSoundProcessorParams& other);
  // The size tag that marks this record's archive layout; 0 in the base.
  virtual int GetSize() const;
  // Non-zero when the processor offers two-pass (linear-phase) processing.
  virtual int HasLinearPhase() const;
  virtual int GetLinearPhase() const;
  // With linear phase on, halves the gains so that two passes give the set
  // response.
  virtual void ApplyLinearPhase();
  // A one-line description of the settings; the base leaves the text alone.
  virtual void GetToolText(CString& text) const;
  // String-table id of the tool's name, -1 when it has none.
  virtual int GetToolNameID() const;
  // SerializeIn on a loading archive, SerializeOut on a storing one.
  // Archive exceptions (direction, end of file) reach the caller.
  virtual void Serialize(CArchive& ar);
  virtual void SerializeIn(CArchive& ar);
  virtual void SerializeOut(CArchive& ar) const;
  // Whether stored bytes that begin with pHead (nBytes of them, at least the
  // first 8 when the file has them) hold this record's archive form. The
  // base form starts with the size tag GetSize().
  virtual bool IsOwnArchiveForm(const unsigned char* pHead, int nBytes) const;

  // A new record of the same class with the same settings. A derived record
  // overrides it with DECLARE_PARAMS_CLONE; one that does not makes the base
  // version throw CNotSupportedException rather than return a sliced copy.
  virtual std::unique_ptr<CSoundProcessorParams> Clone() const;
  // The record's user-visible settings, for the host and the panels; empty
  // in the base.
  virtual ParamTable GetParamTable() const;
  // Empty when the processor can run every field, also those the table does
  // not show (a stored record may hold anything); else the reason. The host
  // checks it with the table, so that a record that passes is one that runs.
  virtual std::string CheckFields() const;

 protected:
  // The little-endian 32-bit word at byte offset at of stored bytes, for
  // IsOwnArchiveForm.
  static std::int32_t ArchiveInt32At(const unsigned char* pHead, int at) {
    return static_cast<std::int32_t>(pHead[at] | pHead[at + 1] << 8 | pHead[at + 2] << 16 |
                                     static_cast<unsigned>(pHead[at + 3]) << 24);
  }
  // Reads the size tag. True when it matches GetSize(): the fields follow.
  // Otherwise skips the tag's bytes when it is positive (the record keeps
  // its values) and returns false. Throws CArchiveException(endOfFile) when
  // the archive ends inside them.
  bool BeginSerializeIn(CArchive& ar);
  // Writes the size tag.
  void BeginSerializeOut(CArchive& ar) const;
  // Reads and discards exactly nBytes bytes, or throws
  // CArchiveException(endOfFile).
  static void SkipBytes(CArchive& ar, int nBytes);
};

// Clone for a record class: a copy of the record as its own class.
#define DECLARE_PARAMS_CLONE(class_name)                          \
  std::unique_ptr<CSoundProcessorParams> Clone() const override { \
    return std::make_unique<class_name>(*this);                   \
  }
