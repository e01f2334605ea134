// CSoundProcessorParams: the base of every processor's parameter record, with
// the shared archive layout (a 32-bit size tag, then the fields).
//
// Records are plain values: copied, compared and stored by any thread that
// owns them; they take no locks and do not block. Only Clone allocates.
// A processor copies a record it is handed under its processing lock.
//
// Writing a derived record: list its settings once with
// DECLARE_PARAMS_FIELDS, which gives ==, = and Clone; where the archive form
// is the size tag and then the listed fields in their order,
// DECLARE_PARAMS_ARCHIVE_OF_FIELDS gives both serialisers too.
//   class CNotcherSoundProcessorParams : public CSoundProcessorParams {
//    public:
//     DECLARE_PARAMS_FIELDS(CNotcherSoundProcessorParams, m_nMultiplicity, m_dFrequency)
//     DECLARE_PARAMS_ARCHIVE_OF_FIELDS()
//     int GetSize() const override { return 16; }
//     ParamTable GetParamTable() const override;
//     int m_nMultiplicity = 1;
//     double m_dFrequency = 60.0;
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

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

  // DECLARE_PARAMS_ARCHIVE_OF_FIELDS's serialisers.
  template <class Record>
  static void LoadTaggedFields(CArchive& ar, Record& record) {
    if (!record.BeginSerializeIn(ar)) return;
    auto loaded = record.Fields();
    auto values = std::apply([](auto&... f) { return std::tuple{f...}; }, loaded);
    std::apply([&ar](auto&... v) { (ar >> ... >> v); }, values);
    loaded = values;
  }
  template <class Record>
  static void StoreTaggedFields(CArchive& ar, const Record& record) {
    record.BeginSerializeOut(ar);
    std::apply([&ar](const auto&... f) { (ar << ... << f); }, record.Fields());
  }
};

// The record behind a base reference as the class the caller knows it to
// be (a record's own operators, its table's get and set functions).
template <class Record>
Record& RecordCast(CSoundProcessorParams& record) {
  return static_cast<Record&>(record);
}
template <class Record>
const Record& RecordCast(const CSoundProcessorParams& record) {
  return static_cast<const Record&>(record);
}

// Clone for a record class: a copy of the record as its own class.
#define DECLARE_PARAMS_CLONE(class_name)                          \
  std::unique_ptr<CSoundProcessorParams> Clone() const override { \
    return std::make_unique<class_name>(*this);                   \
  }

// A record's settings, listed once: Fields() ties them; == compares exactly
// them; = copies the whole record (members that are not settings too, such
// as a pointer the host lends); Clone copies it as its own class.
#define DECLARE_PARAMS_FIELDS(class_name, ...)                                    \
  auto Fields() { return std::tie(__VA_ARGS__); }                                 \
  auto Fields() const { return std::tie(__VA_ARGS__); }                           \
  bool operator==(const CSoundProcessorParams& other) const override {            \
    return Fields() == RecordCast<class_name>(other).Fields();                    \
  }                                                                               \
  CSoundProcessorParams& operator=(const CSoundProcessorParams& other) override { \
    return *this = RecordCast<class_name>(other);                                 \
  }                                                                               \
  DECLARE_PARAMS_CLONE(class_name)

// Both serialisers of a record whose archive form is the size tag GetSize()
// and then the fields of DECLARE_PARAMS_FIELDS in their order. A load reads
// the whole record before it changes a field.
#define DECLARE_PARAMS_ARCHIVE_OF_FIELDS()                                 \
  void SerializeIn(CArchive& ar) override { LoadTaggedFields(ar, *this); } \
  void SerializeOut(CArchive& ar) const override { StoreTaggedFields(ar, *this); }
