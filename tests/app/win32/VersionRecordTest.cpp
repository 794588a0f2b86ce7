// SPDX-License-Identifier: MIT
// The program's version record and main icon, read back from the program's
// executable (simplethreads.exe) through the calls Windows itself
// uses (GetFileVersionInfoW, VerQueryValueW, FindResourceW), and by walking
// the record's raw layout, which shows exactly which tables and keys exist.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The program, found from this test executable's folder.
std::wstring ProgramPath() {
  std::wstring Path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD Length =
        ::GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
    if (Length == 0) return {};
    if (Length < Path.size()) {
      Path.resize(Length);
      break;
    }
    Path.resize(Path.size() * 2);
  }
  Path.erase(Path.find_last_of(L"\\/") + 1);
  std::string Relative = SIMPLE_PROGRAM_RELATIVE_PATH;
  for (char& C : Relative) {
    if (C == '/') C = '\\';
  }
  return Path + std::wstring(Relative.begin(), Relative.end());
}

std::wstring Widen(const std::string& Text) { return std::wstring(Text.begin(), Text.end()); }

// One node of the record: key, text value (for text nodes) or raw bytes,
// and children, as laid out in the resource.
struct TNode {
  std::wstring Key;
  bool IsText = false;
  std::wstring Text;
  std::vector<unsigned char> Bytes;
  std::vector<TNode> Children;
};

// Parses the node at Offset of Data (header: length, value length, type; then
// the key, padding to 32 bits, the value, padding, the children). Offsets are
// counted from the start of the record, which is 32-bit aligned.
bool ParseNode(const std::vector<unsigned char>& Data, size_t Offset, TNode& Node) {
  auto Word = [&Data](size_t At) { return static_cast<WORD>(Data[At] | (Data[At + 1] << 8)); };
  auto Align = [](size_t At) { return (At + 3) & ~size_t{3}; };
  if (Offset + 6 > Data.size()) return false;
  const size_t Length = Word(Offset);
  const size_t ValueLength = Word(Offset + 2);
  Node.IsText = Word(Offset + 4) == 1;
  const size_t End = Offset + Length;
  if (Length < 6 || End > Data.size()) return false;
  size_t At = Offset + 6;
  while (At + 1 < End && Word(At) != 0) {
    Node.Key.push_back(static_cast<wchar_t>(Word(At)));
    At += 2;
  }
  At = Align(At + 2);
  if (ValueLength > 0) {
    // Text values count 16-bit characters, binary values bytes.
    const size_t ValueBytes = Node.IsText ? ValueLength * 2 : ValueLength;
    if (At + ValueBytes > End) return false;
    if (Node.IsText) {
      for (size_t I = 0; I < ValueLength && Word(At + 2 * I) != 0; ++I)
        Node.Text.push_back(static_cast<wchar_t>(Word(At + 2 * I)));
    } else {
      Node.Bytes.assign(Data.begin() + static_cast<std::ptrdiff_t>(At),
                        Data.begin() + static_cast<std::ptrdiff_t>(At + ValueBytes));
    }
    At = Align(At + ValueBytes);
  }
  while (At < End) {
    TNode Child;
    if (!ParseNode(Data, At, Child)) return false;
    At = Align(At + Word(At));
    Node.Children.push_back(std::move(Child));
  }
  return true;
}

const TNode* Child(const TNode& Node, const std::wstring& Key) {
  for (const TNode& C : Node.Children)
    if (C.Key == Key) return &C;
  return nullptr;
}

class VersionRecord : public testing::Test {
 protected:
  void SetUp() override {
    Path = ProgramPath();
    ASSERT_FALSE(Path.empty());
    DWORD Handle = 0;
    const DWORD Size = ::GetFileVersionInfoSizeW(Path.c_str(), &Handle);
    ASSERT_GT(Size, 0u) << "no version record, error " << ::GetLastError();
    Data.resize(Size);
    ASSERT_TRUE(::GetFileVersionInfoW(Path.c_str(), 0, Size, Data.data()));
  }

  // VerQueryValueW: true and the value's address and length if SubBlock exists.
  bool Query(const std::wstring& SubBlock, void*& Value, UINT& Length) {
    Value = nullptr;
    Length = 0;
    return ::VerQueryValueW(Data.data(), SubBlock.c_str(), &Value, &Length) != FALSE;
  }

  // The first language and code page of the translation list, and the list's
  // length in bytes (0 if it is missing or too short for one pair).
  UINT Translation(WORD (&Pair)[2]) {
    void* Value;
    UINT Length;
    if (!Query(L"\\VarFileInfo\\Translation", Value, Length) || Length < sizeof Pair) return 0;
    std::memcpy(Pair, Value, sizeof Pair);
    return Length;
  }

  std::wstring Path;
  std::vector<unsigned char> Data;
};

TEST_F(VersionRecord, FixedPartNamesVersion2012AndA32BitWindowsApplication) {
  void* Value;
  UINT Length;
  ASSERT_TRUE(Query(L"\\", Value, Length));
  ASSERT_EQ(Length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO Fixed;
  std::memcpy(&Fixed, Value, sizeof Fixed);
  EXPECT_EQ(Fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(Fixed.dwFileVersionMS, DWORD{MAKELONG(0, 2)});  // 2.0
  EXPECT_EQ(Fixed.dwFileVersionLS, DWORD{MAKELONG(2, 1)});  // .1.2
  EXPECT_EQ(Fixed.dwProductVersionMS, DWORD{MAKELONG(0, 2)});
  EXPECT_EQ(Fixed.dwProductVersionLS, DWORD{MAKELONG(2, 1)});
  EXPECT_EQ(Fixed.dwFileFlags & Fixed.dwFileFlagsMask, 0u);
  EXPECT_EQ(Fixed.dwFileFlags, 0u);
  EXPECT_EQ(Fixed.dwFileOS, DWORD{VOS__WINDOWS32});
  EXPECT_EQ(Fixed.dwFileType, DWORD{VFT_APP});
  EXPECT_EQ(Fixed.dwFileSubtype, DWORD{VFT2_UNKNOWN});
}

TEST_F(VersionRecord, OneTranslationChinesePrcCodePage936) {
  WORD Pair[2];
  ASSERT_EQ(Translation(Pair), 2 * sizeof(WORD));
  EXPECT_EQ(Pair[0], 0x0804);
  EXPECT_EQ(Pair[1], 936);
}

// The string table that the translation names, looked up the way Windows
// looks it up, holds the ten predefined keys with these values.
TEST_F(VersionRecord, StringTableOfTheTranslationHoldsTheTenKeys) {
  WORD Pair[2];
  ASSERT_GE(Translation(Pair), 2 * sizeof(WORD));
  wchar_t Table[9];
  swprintf(Table, 9, L"%04X%04X", Pair[0], Pair[1]);
  EXPECT_STREQ(Table, L"080403A8");

  const std::map<std::wstring, std::wstring> Expected = {
      {L"CompanyName", L""},      {L"FileDescription", L""}, {L"FileVersion", L"2.0.1.2"},
      {L"InternalName", L""},     {L"LegalCopyright", L""},  {L"LegalTrademarks", L""},
      {L"OriginalFilename", L""}, {L"ProductName", L""},     {L"ProductVersion", L"2.0.1.1.08"},
      {L"Comments", L""},
  };
  for (const auto& [Key, Text] : Expected) {
    SCOPED_TRACE(std::string(Key.begin(), Key.end()));
    void* Value;
    UINT Length;
    ASSERT_TRUE(Query(L"\\StringFileInfo\\" + std::wstring(Table) + L"\\" + Key, Value, Length));
    // The length counts 16-bit characters; an empty value may be given as
    // zero characters or as a lone terminator.
    std::wstring Got(static_cast<const wchar_t*>(Value), Length);
    while (!Got.empty() && Got.back() == L'\0') Got.pop_back();
    EXPECT_EQ(Got, Text);
  }
  // The file version text is the build's project version.
  EXPECT_EQ(Expected.at(L"FileVersion"), Widen(SIMPLE_PROJECT_VERSION));
}

// The raw layout: exactly one string table, named 080403A8, with exactly the
// ten keys, and one translation entry.
TEST_F(VersionRecord, LayoutHasOneStringTableOfTenKeysAndNothingElse) {
  TNode Root;
  ASSERT_TRUE(ParseNode(Data, 0, Root));
  EXPECT_EQ(Root.Key, L"VS_VERSION_INFO");
  EXPECT_EQ(Root.Bytes.size(), sizeof(VS_FIXEDFILEINFO));

  std::set<std::wstring> Sections;
  for (const TNode& C : Root.Children) Sections.insert(C.Key);
  EXPECT_EQ(Sections, (std::set<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
  EXPECT_EQ(Root.Children.size(), 2u);

  const TNode* Strings = Child(Root, L"StringFileInfo");
  ASSERT_NE(Strings, nullptr);
  ASSERT_EQ(Strings->Children.size(), 1u);
  const TNode& Table = Strings->Children.front();
  EXPECT_EQ(Table.Key, L"080403A8");
  std::map<std::wstring, std::wstring> Keys;
  for (const TNode& Entry : Table.Children) {
    EXPECT_TRUE(Entry.Children.empty());
    EXPECT_TRUE(Keys.emplace(Entry.Key, Entry.Text).second) << "duplicate key";
  }
  EXPECT_EQ(Keys, (std::map<std::wstring, std::wstring>{
                      {L"CompanyName", L""},
                      {L"FileDescription", L""},
                      {L"FileVersion", L"2.0.1.2"},
                      {L"InternalName", L""},
                      {L"LegalCopyright", L""},
                      {L"LegalTrademarks", L""},
                      {L"OriginalFilename", L""},
                      {L"ProductName", L""},
                      {L"ProductVersion", L"2.0.1.1.08"},
                      {L"Comments", L""},
                  }));

  const TNode* Vars = Child(Root, L"VarFileInfo");
  ASSERT_NE(Vars, nullptr);
  ASSERT_EQ(Vars->Children.size(), 1u);
  EXPECT_EQ(Vars->Children.front().Key, L"Translation");
  EXPECT_EQ(Vars->Children.front().Bytes, (std::vector<unsigned char>{0x04, 0x08, 0xA8, 0x03}));
}

// The icon group MAINICON, with every size desktops ask for, each image present.
TEST(MainIcon, GroupHoldsSizes16To256AndEachImageIsPresent) {
  const std::wstring Path = ProgramPath();
  const HMODULE Module = ::LoadLibraryExW(
      Path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(Module, nullptr) << "error " << ::GetLastError();

  const HRSRC Group = ::FindResourceW(Module, L"MAINICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(Group, nullptr);
  const auto* Dir =
      static_cast<const unsigned char*>(::LockResource(::LoadResource(Module, Group)));
  const DWORD DirSize = ::SizeofResource(Module, Group);
  ASSERT_NE(Dir, nullptr);
  ASSERT_GE(DirSize, 6u);
  auto Word = [Dir](size_t At) { return static_cast<WORD>(Dir[At] | (Dir[At + 1] << 8)); };
  auto DWord = [&Word](size_t At) { return DWORD{Word(At)} | (DWORD{Word(At + 2)} << 16); };
  EXPECT_EQ(Word(0), 0);  // reserved
  EXPECT_EQ(Word(2), 1);  // icons, not cursors
  const size_t Count = Word(4);
  constexpr size_t EntrySize = 14;  // width, height, colours, reserved, planes, bits, bytes, id
  ASSERT_EQ(DirSize, 6 + Count * EntrySize);

  std::set<int> Sizes;
  for (size_t I = 0; I < Count; ++I) {
    const size_t E = 6 + I * EntrySize;
    const int Width = Dir[E] == 0 ? 256 : Dir[E];
    const int Height = Dir[E + 1] == 0 ? 256 : Dir[E + 1];
    SCOPED_TRACE(Width);
    EXPECT_EQ(Width, Height);
    EXPECT_EQ(Word(E + 6), 32);  // bits per pixel: colour with alpha
    Sizes.insert(Width);
    const HRSRC Image =
        ::FindResourceW(Module, MAKEINTRESOURCEW(Word(E + 12)), MAKEINTRESOURCEW(3));
    ASSERT_NE(Image, nullptr);  // RT_ICON
    EXPECT_EQ(::SizeofResource(Module, Image), DWord(E + 8));
  }
  EXPECT_EQ(Sizes, (std::set<int>{16, 22, 24, 32, 48, 64, 128, 256}));
  ::FreeLibrary(Module);
}

}  // namespace
