// The platform core on one thread: runtime classes, CString, files and
// archives, exceptions, the message sink and the string table.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Core.h"
#include "platform/core/NumberText.h"
#include "support/TestSupport.h"

using testsupport::MessageCapture;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Runtime classes

class CCoreTestBase : public CObject {
  // DECLARE_DYNCREATE gives the class a runtime class object and a factory; it needs the matching
  // IMPLEMENT_DYNCREATE below, which also names the base that IsKindOf climbs to.
  DECLARE_DYNCREATE(CCoreTestBase)
 public:
  // Answers 1 here and 2 in the derived class, so a call through a base pointer shows which
  // constructor really ran.
  virtual int Kind() const { return 1; }
};
IMPLEMENT_DYNCREATE(CCoreTestBase, CObject)

class CCoreTestDerived : public CCoreTestBase {
  DECLARE_DYNCREATE(CCoreTestDerived)
 public:
  int Kind() const override { return 2; }
  // Makes the derived object larger than its base by four doubles, so the size check below would
  // fail if the base's size were recorded for it.
  double m_padding[4] = {};
};
IMPLEMENT_DYNCREATE(CCoreTestDerived, CCoreTestBase)

class CCoreTestAbstract : public CObject {
  // DECLARE_DYNAMIC supplies the type information without a factory. That alone makes creation
  // return null in the tests below; the class adds no pure virtual function.
  DECLARE_DYNAMIC(CCoreTestAbstract)
};
IMPLEMENT_DYNAMIC(CCoreTestAbstract, CObject)

TEST(RuntimeClass, CreatesByClassAndByNameWithTheRightDynamicType) {
  // The caller owns what CreateObject returns. Both objects are deleted through CObject*, which
  // needs a virtual destructor there.
  std::unique_ptr<CObject> byClass(RUNTIME_CLASS(CCoreTestDerived)->CreateObject());
  std::unique_ptr<CObject> byName(CRuntimeClass::CreateObject("CCoreTestDerived"));
  for (CObject* o : {byClass.get(), byName.get()}) {
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetRuntimeClass(), RUNTIME_CLASS(CCoreTestDerived));
    // The static type is CObject, so Kind is reached by a cast; the null check above must come
    // first, since a null result would be dereferenced here.
    EXPECT_EQ(dynamic_cast<CCoreTestBase*>(o)->Kind(), 2);
  }
  EXPECT_EQ(CRuntimeClass::FromName("CCoreTestDerived"), RUNTIME_CLASS(CCoreTestDerived));
  EXPECT_EQ(RUNTIME_CLASS(CCoreTestDerived)->m_nObjectSize, static_cast<int>(sizeof(CCoreTestDerived)));
  EXPECT_STREQ(RUNTIME_CLASS(CCoreTestBase)->m_lpszClassName, "CCoreTestBase");
  // The library's own classes are registered as well.
  EXPECT_EQ(CRuntimeClass::FromName("CWinThread"), RUNTIME_CLASS(CWinThread));
}

// Creation fails with a null pointer and no exception, whether the class has no factory, the name
// is unknown or the name itself is null.
TEST(RuntimeClass, RefusesWhatCannotBeCreated) {
  EXPECT_EQ(RUNTIME_CLASS(CCoreTestAbstract)->CreateObject(), nullptr);
  // This name belongs to a class that exists but cannot be created; the next one belongs to no
  // class. A caller sees null for both.
  EXPECT_EQ(CRuntimeClass::CreateObject("CCoreTestAbstract"), nullptr);
  EXPECT_EQ(CRuntimeClass::CreateObject("CCoreTestNoSuchClass"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName(nullptr), nullptr);
  EXPECT_EQ(RUNTIME_CLASS(CObject)->CreateObject(), nullptr);
}

TEST(RuntimeClass, IsKindOfFollowsTheBaseChainOnly) {
  CCoreTestDerived derived;
  CCoreTestBase base;
  EXPECT_TRUE(derived.IsKindOf(RUNTIME_CLASS(CCoreTestDerived)));
  EXPECT_TRUE(derived.IsKindOf(RUNTIME_CLASS(CCoreTestBase)));
  EXPECT_TRUE(derived.IsKindOf(RUNTIME_CLASS(CObject)));
  // The two classes share CObject as an ancestor but neither lies on the other's base chain, so a
  // common root is not enough.
  EXPECT_FALSE(derived.IsKindOf(RUNTIME_CLASS(CCoreTestAbstract)));
  EXPECT_FALSE(base.IsKindOf(RUNTIME_CLASS(CCoreTestDerived)));
  // CObject's base is null, so a walk that compared the end of the chain with the argument would
  // wrongly answer true here.
  EXPECT_FALSE(base.IsKindOf(nullptr));
  EXPECT_EQ(RUNTIME_CLASS(CCoreTestDerived)->GetBaseClass(), RUNTIME_CLASS(CCoreTestBase));
  EXPECT_EQ(RUNTIME_CLASS(CObject)->GetBaseClass(), nullptr);

  // Each of the two classes must be listed exactly once: a double registration would make the
  // count 3, a lost one 1.
  int registered = 0;
  for (CRuntimeClass* c : CRuntimeClass::AllClasses())
    if (c == RUNTIME_CLASS(CCoreTestBase) || c == RUNTIME_CLASS(CCoreTestDerived)) ++registered;
  EXPECT_EQ(registered, 2);
}

// ---------------------------------------------------------------------------
// CString

TEST(CStringTest, ConstructsComparesAndConverts) {
  // The cast selects the const char* constructor; a null pointer gives an empty string instead of
  // being read.
  EXPECT_TRUE(CString(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_EQ(CString("abcdef", 3), "abc");
  EXPECT_EQ(CString('x', 4), "xxxx");
  // The explicit length keeps the embedded NUL. Measuring the text up to its first NUL would give
  // a length of 1 instead of 3.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(CString(withNul).GetLength(), 3);

  const CString s("Hello");
  EXPECT_EQ(s.GetLength(), 5);
  EXPECT_STREQ(static_cast<const char*>(s), "Hello");
  EXPECT_TRUE(s == "Hello");
  EXPECT_FALSE(s == "hello");
  EXPECT_TRUE(s != CString("World"));
  EXPECT_EQ(s.Compare("Hello"), 0);
  // The texts first differ at index 3, where 'l' sorts before 'p', so the result is negative; only
  // its sign is relied on.
  EXPECT_LT(s.Compare("Help"), 0);
  EXPECT_EQ(s.CompareNoCase("hELLO"), 0);
  EXPECT_TRUE(CString("a") < CString("b"));
  EXPECT_EQ(CString("ab") + "cd" + CString("ef"), "abcdef");
}

TEST(CStringTest, ExtractsAndSearchesWithinBounds) {
  const CString s("  one two  ");
  CString t = s;
  // Trim changes t itself, and the positions below count in the trimmed "one two": 'o' at 0, the
  // blank at 3, 't' at 4 and the last 'o' at 6.
  EXPECT_EQ(t.Trim(), "one two");
  EXPECT_EQ(t.Left(3), "one");
  // Left and Right clamp a count larger than the string to the whole string, and Mid gives an
  // empty string for a start past the end.
  EXPECT_EQ(t.Left(99), "one two");
  EXPECT_EQ(t.Right(3), "two");
  EXPECT_EQ(t.Right(99), "one two");
  EXPECT_EQ(t.Mid(4), "two");
  EXPECT_EQ(t.Mid(4, 1), "t");
  EXPECT_EQ(t.Mid(99), "");
  EXPECT_EQ(t.Find('o'), 0);
  // The start index is where the search begins, but the result still counts from the front of the
  // string: 6, not 5.
  EXPECT_EQ(t.Find('o', 1), 6);
  EXPECT_EQ(t.Find("two"), 4);
  EXPECT_EQ(t.Find('z'), -1);
  // A start beyond the end is an ordinary miss, not an out-of-range read.
  EXPECT_EQ(t.Find('o', 99), -1);
  EXPECT_EQ(t.ReverseFind('o'), 6);
  EXPECT_EQ(CString("MiXed").MakeUpper(), "MIXED");
  EXPECT_EQ(CString("MiXed").MakeLower(), "mixed");
}

TEST(CStringTest, FormatReplacesTheContentsAtAnyLength) {
  CString s("old contents");
  // "%5.2f" asks for at least five characters and "-3.25" has exactly five, so no padding appears
  // in the expected text.
  s.Format("%d Hz, %5.2f dB, %s", 50, -3.25, "on");
  EXPECT_EQ(s, "50 Hz, -3.25 dB, on");
  // 5000 letters and the two angle brackets make 5002 characters, so a result cut to a smaller
  // fixed buffer would show in the length.
  const std::string big(5000, 'q');
  s.Format("<%s>", big.c_str());
  EXPECT_EQ(s.GetLength(), 5002);
  EXPECT_EQ(s.str(), "<" + big + ">");
  // An empty result must still replace the long text of the previous call.
  s.Format("%s", "");
  EXPECT_TRUE(s.IsEmpty());
}

// Numbers read and written under a decimal-comma locale, as a process has
// one once Qt is loaded or Python set it: "0.9" must not read as 0, nor a
// report get "25,000".
TEST(NumberText, ReadsAndWritesADecimalPointInADecimalCommaLocale) {
  // Declared before the restore object, so it is destroyed after it: the locale's directory is
  // still there while the old locale is put back.
  TempDir dir;
  const std::string name = testsupport::MakeDecimalCommaLocale(dir.Path());
  if (name.empty()) GTEST_SKIP() << "no decimal-comma locale can be made (localedef, the locales package)";
  ::setenv("LOCPATH", dir.Path().c_str(), 1);
  // setlocale returns a pointer to storage that a later call may overwrite, so the name is copied
  // before the locale is changed.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
  // The locale is process-wide. The destructor puts it back even when an ASSERT below returns
  // early, so later tests do not run with a decimal comma.
  struct Restore {
    std::string locale;
    ~Restore() {
      std::setlocale(LC_ALL, locale.c_str());
      ::unsetenv("LOCPATH");
    }
  } restore{before};
  char probe[16];
  // Proves that the C library now really prints a comma; without this the checks below could pass
  // under a locale that changes nothing.
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5") << "the locale in force has no decimal comma";

  // The whole text must be a plain decimal number: blanks, a comma, "inf", hex and empty text are
  // refused. Too large a value (1e400) is refused as well, while one too small (1e-400) is
  // accepted as zero.
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"0.9", true, 0.9},     {"-2.5e1", true, -25.0}, {"+.5", true, 0.5},  {"1e-400", true, 0.0},
      {"-1e-400", true, 0.0}, {"0,9", false, 0},       {"1e400", false, 0}, {" 1", false, 0},
      {"inf", false, 0},      {"0x10", false, 0},      {"1.", true, 1.0},   {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -7, so a parser that reports success without storing a value is caught.
    double v = -7.0;
    EXPECT_EQ(numtext::ParseDecimal(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      // Negative zero equals 0.0, so the comparison above cannot see it; "-1e-400" must come out
      // as plain zero without the sign.
      EXPECT_FALSE(std::signbit(v) && v == 0.0);
    }
  }
  EXPECT_EQ(numtext::General(0.5), "0.5");
  // General writes a million in exponent form, as "%g" does with its six significant digits, while
  // Fixed always shows the decimals asked for.
  EXPECT_EQ(numtext::General(1e6), "1e+06");
  EXPECT_EQ(numtext::Fixed(25.0, 3), "25.000");
  CString s;
  // CString::Format must give a decimal point too, although the plain snprintf above has just
  // printed a comma.
  s.Format("%g dB, %.2f", -3.5, 0.25);
  EXPECT_EQ(s, "-3.5 dB, 0.25");
}

TEST(CStringTest, LoadStringReadsTheStringTable) {
  CString s("kept");
  EXPECT_TRUE(s.LoadString(25033));
  EXPECT_EQ(s, "Echo");
  // An id missing from the table returns false and leaves the string as the previous load set it.
  EXPECT_FALSE(s.LoadString(1));
  EXPECT_EQ(s, "Echo");
}

// ---------------------------------------------------------------------------
// Archives

namespace {
// Every value width of the archive, in one record.
void StoreAllWidths(CArchive& ar) {
  // The casts choose how many bytes each value takes; a bare -2 would be stored as an int. The
  // order must match kAllWidths and LoadAndCheckAllWidths.
  ar << static_cast<std::int8_t>(-2) << static_cast<std::uint8_t>(0xAB) << 'z' << true << false
     << static_cast<std::int16_t>(-2) << static_cast<std::uint16_t>(0xBEEF) << static_cast<std::int32_t>(-2)
     << static_cast<std::uint32_t>(0xDEADBEEFu) << static_cast<std::int64_t>(-2)
     << static_cast<std::uint64_t>(0x0102030405060708ull) << 1.5f << -0.25;
}

// The exact 45 bytes expected, lowest byte first. Being written out by hand, they catch a format
// change that a store and load with the same mistake would hide.
const Bytes kAllWidths = {
    0xFE,                                            // int8 -2
    0xAB,                                            // uint8
    'z',                                             // char
    0x01, 0x00,                                      // bools
    0xFE, 0xFF,                                      // int16 -2
    0xEF, 0xBE,                                      // uint16
    0xFE, 0xFF, 0xFF, 0xFF,                          // int32 -2
    0xEF, 0xBE, 0xAD, 0xDE,                          // uint32
    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // int64 -2
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // uint64
    0x00, 0x00, 0xC0, 0x3F,                          // float 1.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0xBF,  // double -0.25
};

void LoadAndCheckAllWidths(CArchive& ar) {
  std::int8_t i8;
  std::uint8_t u8;
  char c;
  bool t, f;
  std::int16_t i16;
  std::uint16_t u16;
  std::int32_t i32;
  std::uint32_t u32;
  std::int64_t i64;
  std::uint64_t u64;
  float fl;
  double d;
  // The bytes carry no type marks, so the reader must ask for the same widths in the same order;
  // one wrong width would shift every value after it.
  ar >> i8 >> u8 >> c >> t >> f >> i16 >> u16 >> i32 >> u32 >> i64 >> u64 >> fl >> d;
  EXPECT_EQ(i8, -2);
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(c, 'z');
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
  EXPECT_EQ(i16, -2);
  EXPECT_EQ(u16, 0xBEEF);
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(i64, -2);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_EQ(fl, 1.5f);
  EXPECT_EQ(d, -0.25);
}
}  // namespace

TEST(Archive, StoresEveryWidthLittleEndianOverMemoryAndFile) {
  Bytes mem;
  {
    // The file is declared before the archive so that the archive is destroyed first and can still
    // flush into it. The vector is compared only after the block for the same reason.
    CMemFile file(&mem);
    CArchive ar(&file, CArchive::store);
    StoreAllWidths(ar);
  }
  EXPECT_EQ(mem, kAllWidths);
  {
    // A new memory file over the filled vector starts reading at its beginning, so no seek is
    // needed.
    CMemFile file(&mem);
    CArchive ar(&file, CArchive::load);
    LoadAndCheckAllWidths(ar);
  }

  TempDir dir;
  const std::string path = dir.File("values.bin");
  {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&file, CArchive::store);
    StoreAllWidths(ar);
    // Closed explicitly here, while the memory case leaves it to the destructor; both ways must
    // write out everything.
    ar.Close();
  }
  const auto onDisk = testsupport::ReadBytes(path);
  EXPECT_EQ(Bytes(onDisk.begin(), onDisk.end()), kAllWidths);
  {
    CFile file(path.c_str(), CFile::modeRead);
    CArchive ar(&file, CArchive::load);
    LoadAndCheckAllWidths(ar);
  }
}

// Lengths up to 254 take one byte. 0xFF announces a 16-bit length, used up to 65533, and 0xFF 0xFF
// 0xFF a 32-bit one; 70000 is 0x00011170, stored as 70 11 01 00.
TEST(Archive, StringLengthTakesTheShortestOfThreeForms) {
  struct Case {
    int length;
    Bytes prefix;
  };
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {65533, {0xFF, 0xFD, 0xFF}},
      // 0xFFFE after 0xFF marks a UTF-16 string, so 65534 needs the long form.
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(static_cast<size_t>(c.length), 'a');
    // A repeating alphabet instead of one letter, so that a block lost or shifted in a long string
    // changes the text.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Bytes mem;
    CMemFile file(&mem);
    {
      // The inner scope ends the archive, and so flushes it, before the bytes are examined.
      CArchive ar(&file, CArchive::store);
      ar << CString(text) << static_cast<std::uint8_t>(0x5A);  // a sentinel after the string
    }
    // The size is prefix, text and sentinel: for length 254 that is 1 + 254 + 1 = 256 bytes.
    ASSERT_EQ(mem.size(), c.prefix.size() + text.size() + 1);
    EXPECT_EQ(Bytes(mem.begin(), mem.begin() + static_cast<long>(c.prefix.size())), c.prefix);
    EXPECT_EQ(std::string(mem.begin() + static_cast<long>(c.prefix.size()), mem.end() - 1), text);

    // Storing left the position at the end of the same file object, so it must be rewound before
    // loading.
    file.Seek(0, CFile::begin);
    CArchive in(&file, CArchive::load);
    CString back("previous");
    std::uint8_t sentinel = 0;
    in >> back >> sentinel;
    EXPECT_EQ(back.str(), text);
    // The sentinel reads back correctly only if the string consumed exactly its own bytes, neither
    // more nor fewer.
    EXPECT_EQ(sentinel, 0x5A);
  }
}

TEST(Archive, ReadsUtf16AndSixtyFourBitLengthForms) {
  // The count after the UTF-16 mark is in code units, not characters: the surrogate pair takes two
  // of the five, so four characters result.
  Bytes mem = {
      0xFF, 0xFE, 0xFF, 0x05,                          // UTF-16, 5 code units
      'A',  0x00, 0xE9, 0x00, 0xAC, 0x20,              // A, e-acute, euro sign
      0x3C, 0xD8, 0xB5, 0xDF,                          // U+1F3B5 as a surrogate pair
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,        // 32-bit length 0xFFFFFFFF ...
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ... then a 64-bit length of 2
      'h',  'i',
  };
  CMemFile file(&mem);
  CArchive ar(&file, CArchive::load);
  CString wide, narrow;
  ar >> wide >> narrow;
  // Loading converts to UTF-8: the four characters take 1, 2, 3 and 4 bytes. The second string is
  // found only if the first read stopped after its ten bytes of text.
  EXPECT_EQ(wide.str(), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
  EXPECT_EQ(narrow, "hi");
}

// A damaged length must end in an exception, not in a short string. The cause tells missing data
// (endOfFile) from a length that cannot be held at all (badIndex).
TEST(Archive, CorruptOrShortDataThrowsInsteadOfMisreading) {
  struct Case {
    const char* what;
    bool asInt32;  // else read as a string
    Bytes bytes;
    int cause;
  };
  // The last length is 0x80000000, one more than INT_MAX, and is reported as a bad index although
  // the data has also run out.
  const Case cases[] = {
      {"int32 from two bytes", true, {0x01, 0x02}, CArchiveException::endOfFile},
      {"string longer than the data", false, {0x05, 'a', 'b'}, CArchiveException::endOfFile},
      {"16-bit length cut short", false, {0xFF, 0x10}, CArchiveException::endOfFile},
      {"32-bit length of a million, 3 bytes",
       false,
       {0xFF, 0xFF, 0xFF, 0x40, 0x42, 0x0F, 0x00, 'a', 'b', 'c'},
       CArchiveException::endOfFile},
      {"64-bit length beyond INT_MAX",
       false,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00},
       CArchiveException::badIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The memory file needs a vector it may change and the case is const, so it works on a copy.
    Bytes mem = c.bytes;
    CMemFile file(&mem);
    CArchive ar(&file, CArchive::load);
    try {
      if (c.asInt32) {
        std::int32_t v;
        ar >> v;
      } else {
        CString s;
        ar >> s;
      }
      // Reached only when the read did not throw; without it a silent misread would pass, as the
      // cause is checked only in the handler.
      ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, c.cause);
    }
  }
}

// The archive's direction decides, not the file's mode: the first file is open for reading and
// writing, yet loading from its storing archive is refused.
TEST(Archive, WrongDirectionThrowsAndNamesTheFile) {
  TempDir dir;
  const std::string path = dir.File("params.bin");
  {
    CFile file(path.c_str(), CFile::modeCreate | CFile::modeReadWrite);
    CArchive ar(&file, CArchive::store);
    // An int, so four bytes; it is the file's whole content and is read back at the end of the
    // test.
    ar << 7;
    try {
      int v;
      ar >> v;
      ADD_FAILURE() << "read from a storing archive";
    } catch (const CArchiveException& e) {
      // The cause describes the archive as it is: a storing one is writeOnly, a loading one
      // readOnly.
      EXPECT_EQ(e.m_cause, CArchiveException::writeOnly);
      EXPECT_EQ(e.m_strFileName, path.c_str());
      EXPECT_NE(e.GetErrorMessage().str().find(path), std::string::npos);
    }
  }
  CFile file(path.c_str(), CFile::modeRead);
  CArchive ar(&file, CArchive::load);
  // The number operator, the string operator and the raw Write each get their own try block, since
  // the first exception would skip the others.
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    try {
      if (form == 0) ar << 1;
      if (form == 1) ar << CString("text");
      if (form == 2) ar.Write("x", 1);
      ADD_FAILURE() << "wrote to a loading archive";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.m_cause, CArchiveException::readOnly);
      EXPECT_EQ(e.m_strFileName, path.c_str());
    }
  }
  // Nothing was written by the refused calls.
  int v = 0;
  ar >> v;
  EXPECT_EQ(v, 7);
  // The four bytes of the 7 were everything. Raw Read reports the end by its count, whereas the >>
  // operator throws there.
  EXPECT_EQ(ar.Read(&v, 4), 0u);
}

// ---------------------------------------------------------------------------
// Files and exceptions

TEST(FileTest, OpenFailuresNameTheFileAndTheCause) {
  TempDir dir;
  const std::string missing = dir.File("missing.wav");
  try {
    CFile f(missing.c_str(), CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary);
    ADD_FAILURE() << "opened a missing file";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(e.m_strFileName, missing.c_str());
    // The part after the colon is the system's own text for a missing file.
    EXPECT_EQ(e.GetErrorMessage().str(), missing + ": No such file or directory");
  }
  CFile f;
  CFileException e;
  // Open reports failure by its result and fills in the exception object instead of throwing. A
  // directory counts as access denied, and the file object stays closed.
  EXPECT_FALSE(f.Open(dir.Path().c_str(), CFile::modeRead, &e));
  EXPECT_EQ(e.m_cause, CFileException::accessDenied);
  EXPECT_FALSE(f.IsOpen());
}

TEST(FileTest, FileAndMemoryFilesSeekReadAndGrowAlike) {
  TempDir dir;
  const std::string path = dir.File("data.bin");
  CFile disk(path.c_str(), CFile::modeCreate | CFile::modeReadWrite);
  CMemFile mem;
  // Both kinds run through the same CFile pointer, so the steps below state one contract for disk
  // and memory.
  for (CFile* f : {static_cast<CFile*>(&disk), static_cast<CFile*>(&mem)}) {
    f->Write("abcdef", 6);
    // Seek returns the new position from the start: 6 - 2 = 4.
    EXPECT_EQ(f->Seek(-2, CFile::end), 4);
    char buf[8] = {};
    // A read past the end returns what is left, here two of eight bytes; the zeroed buffer then
    // ends the text for the string comparison.
    EXPECT_EQ(f->Read(buf, 8), 2u);
    EXPECT_STREQ(buf, "ef");
    EXPECT_EQ(f->Read(buf, 8), 0u);
    f->Seek(8, CFile::begin);  // past the end: a write fills the gap with zeros
    f->Write("z", 1);
    EXPECT_EQ(f->GetLength(), 9);
    f->Seek(6, CFile::begin);
    EXPECT_EQ(f->Read(buf, 3), 3u);
    // The explicit length is needed because the expected bytes begin with NULs, which would
    // otherwise end the literal at once.
    EXPECT_EQ(std::string(buf, 3), std::string("\0\0z", 3));
    f->SetLength(3);
    EXPECT_EQ(f->GetLength(), 3);
  }
  EXPECT_THROW(mem.Seek(-1, CFile::begin), CFileException);
  CFileStatus st;
  // The disk file is still open here, so the size of 3 shows that the truncation reached the file
  // system without a close.
  EXPECT_TRUE(CFile::GetStatus(path.c_str(), st));
  EXPECT_EQ(st.m_size, 3);
}

TEST(ExceptionTest, MessagesDescribeTheFailureThroughTheBase) {
  struct Case {
    std::shared_ptr<CException> e;
    std::string message;
  };
  // A file name, when given, is put in front with a colon. A detail text replaces the standard
  // wording of the cause, as the "seek before start" case shows.
  const Case cases[] = {
      {std::make_shared<CMemoryException>(), "Out of memory."},
      {std::make_shared<CNotSupportedException>(), "Operation not supported."},
      {std::make_shared<CException>(), "Unknown error."},
      {std::make_shared<CFileException>(CFileException::diskFull), "disk full"},
      {std::make_shared<CFileException>(CFileException::diskFull, -1, "out.wav"), "out.wav: disk full"},
      {std::make_shared<CFileException>(CFileException::badSeek, 5, "in.wav", "seek before start"),
       "in.wav: seek before start"},
      {std::make_shared<CArchiveException>(CArchiveException::endOfFile, "p.bin"),
       "p.bin: unexpected end of archive"},
      {std::make_shared<CArchiveException>(CArchiveException::readOnly), "archive is loading, cannot write"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.e->GetErrorMessage().str(), c.message);

  // Thrown by value, caught by the base.
  try {
    throw CFileException(CFileException::endOfFile, -1, "x.wav");
  } catch (const CException& e) {
    // Catching by reference keeps the derived object whole; a catch by value would slice it to
    // CException and lose the file name.
    EXPECT_EQ(e.GetErrorMessage(), "x.wav: unexpected end of file");
  }
}

// ---------------------------------------------------------------------------
// Message sink and string table

TEST(MessageSinkTest, CapturesTextsAndStringIdsWithTheirStyle) {
  MessageCapture capture;
  EXPECT_EQ(AfxMessageBox("Plain text", MB_ICONHAND), IDOK);
  // An id is turned into its text before the sink sees it; one the table lacks still produces a
  // message, "String #" and the number.
  AfxMessageBox(25032, MB_ICONHAND);
  AfxMessageBox(25019u, MB_ICONINFORMATION);  // an id the table does not have
  const auto m = capture.Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].text, "Plain text");
  EXPECT_EQ(m[0].type, MB_ICONHAND);
  EXPECT_EQ(m[1].text, "Too many FFT points.");
  EXPECT_EQ(m[1].type, MB_ICONHAND);
  EXPECT_EQ(m[2].text, "String #25019");
  EXPECT_EQ(m[2].type, MB_ICONINFORMATION);
}

TEST(MessageSinkTest, ReturnsTheHandlersAnswerAndSurvivesAHandlerReplacingItself) {
  MessageCapture restoreSilenceAfterwards;
  // The handler replaces itself while it runs and then still uses what it captured.
  const std::string tag(200, 't');
  // Setting a new sink from inside the running one must not destroy the running one's captures.
  // The tag is long enough to live on the heap, so using it after its release would be a real use
  // of freed memory.
  SetMessageSink([tag](const char*, UINT) {
    SetMessageSink([](const char*, UINT) { return IDNO; });
    return tag.size() == 200 ? IDCANCEL : IDOK;
  });
  EXPECT_EQ(AfxMessageBox("first"), IDCANCEL);
  // The replacement takes effect with the next message, not in the middle of the first.
  EXPECT_EQ(AfxMessageBox("second"), IDNO);
}

TEST(StringTableTest, LibraryStringsHaveTheirExactTexts) {
  const std::pair<UINT, const char*> texts[] = {
      {25017, "Fade"},
      {25018, "Normalize"},
      {25027, "Error while opening the result file."},
      {25028, "There is too little material on the right hand side of the block."},
      {25029, "There is too little material on the left hand side of the block."},
      {25031,
       "This preset has been defined for different sampling frequency. You may have to adjust it manually.\n"
       "If you wish to store the preset for this frequency, add it with the same name."},
      {25032, "Too many FFT points."},
      {25033, "Echo"},
      {25034, "Shift pitch"},
  };
  for (const auto& [id, text] : texts) {
    SCOPED_TRACE(id);
    // FindResourceString returns null for an unknown id, and the text comparison would not say so
    // clearly; the assert ends the test at that id.
    ASSERT_NE(FindResourceString(id), nullptr);
    EXPECT_STREQ(FindResourceString(id), text);
  }
  // Zero and an unused number just below the first listed id both give null, with no made-up text
  // such as the message box shows.
  EXPECT_EQ(FindResourceString(0), nullptr);
  EXPECT_EQ(FindResourceString(25016), nullptr);
}

TEST(StringTableTest, HostIdsHaveTexts) {
  for (UINT id :
       {20001u, 20006u, 20007u, 20010u, 20011u, 20012u, 20013u, 20014u, 20015u, 20016u, 20025u, 20050u}) {
    SCOPED_TRACE(id);
    ASSERT_NE(FindResourceString(id), nullptr);
    EXPECT_GT(std::string(FindResourceString(id)).size(), 2u);
  }
  // The notch filter's tool text is formatted from 20015 and 20016.
  CString suffix;
  suffix.LoadString(IDS_HOST_LINEAR_PHASE);
  CString text;
  // The arguments must match the order and types of the format stored in the table, so changing
  // that text means changing this call. GetString passes a plain pointer, and the temporary it
  // points into lives until the call has returned.
  text.Format(FindResourceString(IDS_HOST_DEHUM_TEXT), "50.2", 4, 2, (", " + suffix).GetString());
  // Only the parts that carry the values are checked, so the rest of the wording may change
  // without breaking the test.
  EXPECT_NE(text.Find("50.2 Hz"), -1);
  EXPECT_NE(text.Find(suffix), -1);
  EXPECT_STREQ(FindResourceString(IDS_HOST_DEHUM), "DeHum");
}
