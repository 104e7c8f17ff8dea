// Velmora.exe read back with the platform's own resource and version calls.

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "win_ui.h"

namespace {

// The program loaded as data, for its resources.
class ResourceModule {
  public:
    // Loaded as data, the program is mapped without running its code or loading the DLLs it
    // imports.
    ResourceModule()
        : module_(LoadLibraryExW(VelmoraPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~ResourceModule() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // A copy would free the same module a second time.
    ResourceModule(const ResourceModule&) = delete;
    ResourceModule& operator=(const ResourceModule&) = delete;
    HMODULE get() const { return module_; }

    // Copies the resource out, zero bytes included, so the result stays valid after the module is
    // freed. A resource that is not found gives an empty string.
    std::string Bytes(const wchar_t* type, const wchar_t* name) const {
        HRSRC found =
            FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (found == nullptr) return {};
        const char* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        return std::string(data, SizeofResource(module_, found));
    }

  private:
    HMODULE module_;
};

// Copies with memcpy because the fields need not be aligned for T. A read that would pass the end
// gives zero instead, so a record cut short fails a comparison with any other value.
template <class T>
T Read(const std::string& bytes, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Reads a UTF-16 string and leaves `offset` just after its terminator: the seven letters of
// "Velmora" move it by 7 * 2 + 2 = 16 bytes. At the end of the data Read gives 0, which ends the
// loop too.
std::wstring ReadString(const std::string& bytes, size_t& offset) {
    std::wstring text;
    for (wchar_t c; (c = Read<wchar_t>(bytes, offset)) != 0; offset += 2) text += c;
    offset += 2;
    return text;
}

BOOL CALLBACK CollectType(HMODULE, LPWSTR type, LONG_PTR data) {
    // A numbered type is carried in the pointer itself. A type with a name is recorded as the
    // highest value, which is no type the test expects, so it makes the comparison fail.
    if (IS_INTRESOURCE(type)) {
        reinterpret_cast<std::set<ULONG_PTR>*>(data)->insert(reinterpret_cast<ULONG_PTR>(type));
    } else {
        reinterpret_cast<std::set<ULONG_PTR>*>(data)->insert(~ULONG_PTR{0});
    }
    return TRUE;
}

struct LanguageSearch {
    std::set<WORD> languages;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR data) {
    reinterpret_cast<LanguageSearch*>(data)->languages.insert(language);
    return TRUE;
}

// The middle step of the enumeration: called for each name of a type, it lists that name's
// languages into the same LanguageSearch, passed along as `data`. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK CollectLanguagesOfName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR data) {
    EnumResourceLanguagesW(module, type, name, &CollectLanguage, data);
    return TRUE;
}

TEST(ResourcesTest, HoldsOnlyTheseTypesAllInEnglishUnitedStates) {
    ResourceModule module;
    ASSERT_NE(module.get(), nullptr);
    std::set<ULONG_PTR> types;
    EnumResourceTypesW(module.get(), &CollectType, reinterpret_cast<LONG_PTR>(&types));
    // Icons, the dialog, the icon group, the version record and the manifest:
    // no string table, menu or accelerators.
    EXPECT_EQ(types, (std::set<ULONG_PTR>{3, 5, 14, 16, 24}));
    LanguageSearch search;
    // Goes through the types found, not those expected, so a resource in another language shows up
    // wherever it is.
    for (ULONG_PTR type : types) {
        EnumResourceNamesW(module.get(), MAKEINTRESOURCEW(type), &CollectLanguagesOfName,
                           reinterpret_cast<LONG_PTR>(&search));
    }
    // 0x0409 is English, 0x09, with the sublanguage United States, 1, shifted left by ten bits.
    EXPECT_EQ(search.languages, (std::set<WORD>{0x0409}));
}

// PNG stores its numbers with the high byte first, unlike the Windows structures that Read is used
// for: the bytes 00 00 01 00 make 256.
uint32_t ReadBigEndian32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// A 256 x 256 RGBA PNG whose pixel data is really deflated: no stored blocks,
// and a small part of the 256 KB of raw pixels.
void ExpectCompressedPng(const std::string& png) {
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    // The header chunk comes first, after the 8 bytes of signature: its length is at 8, its type
    // at 12, then width, height, bit depth and colour type from 16 on.
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(ReadBigEndian32(png, 16), 256u);
    EXPECT_EQ(ReadBigEndian32(png, 20), 256u);
    EXPECT_EQ(png.substr(24, 2), std::string("\x08\x06", 2));  // 8-bit RGBA
    std::string data;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so the header with its
    // 13 bytes leads from 8 to 33. The IDAT chunks are joined because together they hold one
    // compressed stream.
    for (size_t at = 8; at + 8 <= png.size();) {
        uint32_t length = ReadBigEndian32(png, at);
        if (png.substr(at + 4, 4) == "IDAT") data += png.substr(at + 8, length);
        at += 12 + size_t{length};
    }
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(data[0] & 0x0F, 8) << "deflate";
    // After the two bytes of zlib header, the lowest bit marks a last block and the next two give
    // its type, where 0 means stored. This looks at the first block only; the limit on the size
    // speaks for the rest.
    EXPECT_NE((static_cast<unsigned char>(data[2]) >> 1) & 3, 0) << "a stored block";
    // The limit is a sixteenth of the raw pixels: 262144 / 16 = 16384 bytes.
    EXPECT_LT(png.size(), 256u * 256 * 4 / 16);
}

TEST(ResourcesTest, IconGroup128HoldsThirteenImages) {
    ResourceModule module;
    std::string group = module.Bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(128));
    // The group starts with three words, the third being the number of images; entries of 14 bytes
    // follow, so the last of the thirteen starts at 6 + 12 * 14 = 174.
    ASSERT_GE(group.size(), 6u);
    ASSERT_EQ(Read<WORD>(group, 4), 13);
    struct Expected {
        int size;
        int bits;
    };
    // In the order of the group's entries, which is compared as well.
    const Expected kImages[] = {{48, 4}, {32, 4},   {24, 4},  {16, 4},  {48, 8},  {32, 8}, {24, 8},
                                {16, 8}, {256, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32}};
    for (size_t i = 0; i < 13; ++i) {
        size_t entry = 6 + i * 14;
        int width = Read<BYTE>(group, entry), height = Read<BYTE>(group, entry + 1);
        int bits = Read<WORD>(group, entry + 6);
        WORD id = Read<WORD>(group, entry + 12);
        // One byte cannot hold 256, so the format writes it as 0.
        EXPECT_EQ(width == 0 ? 256 : width, kImages[i].size) << i;
        EXPECT_EQ(height == 0 ? 256 : height, kImages[i].size) << i;
        EXPECT_EQ(bits, kImages[i].bits) << i;
        // The entry holds no pixels, only the number of the RT_ICON resource that has them.
        std::string image = module.Bytes(RT_ICON, MAKEINTRESOURCEW(id));
        ASSERT_FALSE(image.empty()) << i;
        if (kImages[i].size == 256) {
            ExpectCompressedPng(image);
        } else {
            EXPECT_EQ(Read<DWORD>(image, 0), 40u) << i;  // a bitmap header
            // The height is not compared: in an icon's bitmap header it counts the mask too, so an
            // image of 32 rows says 64.
            EXPECT_EQ(Read<LONG>(image, 4), kImages[i].size) << i;
            EXPECT_EQ(Read<WORD>(image, 14), kImages[i].bits) << i;
        }
    }
    // The platform makes an icon of it.
    HICON icon = LoadIconW(module.get(), MAKEINTRESOURCEW(128));
    EXPECT_NE(icon, nullptr);
}

TEST(ResourcesTest, VersionRecordHasEveryValueAndString) {
    DWORD ignored = 0;
    std::wstring path = VelmoraPath();
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> record(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, record.data()));

    // VerQueryValueW copies nothing but points into `record`, which has to outlive this pointer
    // and the ones below.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The project's version, as CMake has it.
    const DWORD kVersionMS = (VELMORA_VERSION_MAJOR << 16) | VELMORA_VERSION_MINOR;
    const DWORD kVersionLS = (VELMORA_VERSION_PATCH << 16) | VELMORA_VERSION_TWEAK;
    EXPECT_EQ(fixed->dwFileVersionMS, kVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, kVersionLS);
    EXPECT_EQ(fixed->dwProductVersionMS, kVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, kVersionLS);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    // Windows NT, 0x40000, together with the 32-bit Windows interface, 0x4.
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes are one pair of words, language and code page, so the record claims a single
    // translation.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    // 0x04B0 is 1200, the code page number of UTF-16.
    EXPECT_EQ(translation[1], 0x04B0);

    // The empty wide literal before VELMORA_VERSION makes the joined literal wide.
    const std::pair<const wchar_t*, const wchar_t*> kStrings[] = {
        {L"FileDescription", L"Velmora"},         {L"FileVersion", L"" VELMORA_VERSION},
        {L"InternalName", L"Velmora.exe"},        {L"OriginalFilename", L"Velmora.exe"},
        {L"ProductVersion", L"" VELMORA_VERSION},
    };
    for (const auto& [key, value] : kStrings) {
        // The block is named after the translation pair above, both words in hexadecimal: 0409 and
        // 04B0.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        wchar_t* text = nullptr;
        ASSERT_TRUE(
            VerQueryValueW(record.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << key;
        EXPECT_EQ(std::wstring(text), value) << key;
    }
}

TEST(ResourcesTest, ManifestAsksForLittle) {
    ResourceModule module;
    std::string manifest = module.Bytes(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty());
    // The UTF-8 byte order mark is part of the resource, as it is of the source file compared
    // below.
    EXPECT_EQ(manifest.substr(0, 3), "\xEF\xBB\xBF");
    // The program runs with the rights of whoever starts it and asks for no elevation.
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos);
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
    EXPECT_EQ(manifest.find("dependentAssembly"), std::string::npos);
    EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
    // The manifest in the program is the one in the repository, byte for byte.
    std::ifstream source(VELMORA_MANIFEST_PATH, std::ios::binary);
    EXPECT_EQ(manifest, std::string(std::istreambuf_iterator<char>(source), {}));
}

TEST(ResourcesTest, DialogTemplate102HasItsValues) {
    ResourceModule module;
    std::string t = module.Bytes(RT_DIALOG, MAKEINTRESOURCEW(102));
    // The fields up to the dialog's height end at byte 26. What follows has no fixed length, so
    // from there on `at` has to be moved along field by field.
    ASSERT_GT(t.size(), 26u);
    EXPECT_EQ(Read<WORD>(t, 0), 1);       // dlgVer
    EXPECT_EQ(Read<WORD>(t, 2), 0xFFFF);  // an extended template
    EXPECT_EQ(Read<DWORD>(t, 8), static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(Read<DWORD>(t, 12), static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION |
                                                     DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
    EXPECT_EQ(Read<WORD>(t, 16), 3);  // controls
    EXPECT_EQ(Read<short>(t, 18), 0);
    EXPECT_EQ(Read<short>(t, 20), 0);
    EXPECT_EQ(Read<short>(t, 22), 320);
    EXPECT_EQ(Read<short>(t, 24), 200);
    size_t at = 26;
    // A menu or class would be a string or a number here; a single zero word stands for none, so
    // each takes just 2 bytes.
    EXPECT_EQ(Read<WORD>(t, at), 0);  // no menu
    at += 2;
    EXPECT_EQ(Read<WORD>(t, at), 0);  // the standard dialog class
    at += 2;
    EXPECT_EQ(ReadString(t, at), L"Velmora");
    // The font fields are there only because the style has DS_SETFONT.
    EXPECT_EQ(Read<WORD>(t, at), 8);      // points
    EXPECT_EQ(Read<WORD>(t, at + 2), 0);  // weight
    EXPECT_EQ(Read<BYTE>(t, at + 4), 0);  // not italic
    EXPECT_EQ(Read<BYTE>(t, at + 5), 1);  // character set
    at += 6;
    EXPECT_EQ(ReadString(t, at), L"MS Shell Dlg");

    struct Control {
        DWORD style;
        short x, y, cx, cy;
        DWORD id;
        WORD classAtom;
        const wchar_t* text;
    };
    const DWORD kChild = WS_CHILD | WS_VISIBLE;
    const Control kControls[] = {
        {kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 209, 179, 50, 14, IDOK, 0x0080, L"OK"},
        {kChild | WS_TABSTOP | BS_PUSHBUTTON, 263, 179, 50, 14, IDCANCEL, 0x0080, L"Cancel"},
        {kChild | SS_CENTER | WS_GROUP, 10, 96, 300, 8, 0xFFFFFFFF, 0x0082,
         L"TODO: Place dialog controls here."},
    };
    for (const Control& c : kControls) {
        // Each control starts at a multiple of 4. The font name ends at 78, so the first is at 80;
        // its 28 fixed bytes, 6 for "OK" and 2 for the creation data's size lead to 116, which
        // needs no padding.
        at = (at + 3) & ~size_t{3};
        EXPECT_EQ(Read<DWORD>(t, at + 4), 0u) << c.text;  // no extended style
        EXPECT_EQ(Read<DWORD>(t, at + 8), c.style) << c.text;
        EXPECT_EQ(Read<short>(t, at + 12), c.x) << c.text;
        EXPECT_EQ(Read<short>(t, at + 14), c.y) << c.text;
        EXPECT_EQ(Read<short>(t, at + 16), c.cx) << c.text;
        EXPECT_EQ(Read<short>(t, at + 18), c.cy) << c.text;
        EXPECT_EQ(Read<DWORD>(t, at + 20), c.id) << c.text;
        // 0xFFFF says that a number follows in place of a class name: 0x0080 for a button, 0x0082
        // for static text.
        EXPECT_EQ(Read<WORD>(t, at + 24), 0xFFFF) << c.text;
        EXPECT_EQ(Read<WORD>(t, at + 26), c.classAtom) << c.text;
        at += 28;
        EXPECT_EQ(ReadString(t, at), c.text);
        // The word gives the number of bytes of creation data after it, which have to be skipped
        // to reach the next control.
        at += 2 + Read<WORD>(t, at);  // creation data
    }
}

// The DLLs that a program may import and still run alone on any Windows.
const std::set<std::string> kSystemDlls = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                           "shell32.dll",  "ole32.dll",  "advapi32.dll",
                                           "comctl32.dll", "msvcrt.dll", "ntdll.dll"};

TEST(ExecutableTest, Is32BitGuiForWindows6StrippedAndImportsOnlySystemDlls) {
    std::ifstream in(std::filesystem::path(VelmoraPath()), std::ios::binary);
    std::string file(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(file.substr(0, 2), "MZ");
    // The DOS header keeps the offset of the PE header at 0x3C.
    size_t nt = Read<LONG>(file, 0x3C);
    ASSERT_EQ(file.substr(nt, 4), std::string("PE\0\0", 4));
    auto headers = Read<IMAGE_NT_HEADERS32>(file, nt);
    EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(headers.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(headers.OptionalHeader.MajorSubsystemVersion, 6);
    EXPECT_EQ(headers.OptionalHeader.MinorSubsystemVersion, 0);
    EXPECT_EQ(headers.FileHeader.TimeDateStamp, 0u) << "no link time, so that builds compare";

    // The section table follows the optional header, whose size is taken from the file: with the
    // usual 224 bytes it starts at nt + 4 + 20 + 224.
    size_t sections = nt + 4 + sizeof(IMAGE_FILE_HEADER) + headers.FileHeader.SizeOfOptionalHeader;
    // Turns an address in the loaded program into an offset in the file. For a section loaded at
    // 0x5000 and stored at 0x2400, 0x5010 becomes 0x2410. An address in no section gives 0, where
    // the DOS header is, so 0 can stand for not found.
    auto fileOffset = [&](DWORD rva) -> size_t {
        for (int i = 0; i < headers.FileHeader.NumberOfSections; ++i) {
            auto s = Read<IMAGE_SECTION_HEADER>(file, sections + i * sizeof(IMAGE_SECTION_HEADER));
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        return 0;
    };
    if (VELMORA_EXPECT_STRIPPED) {
        EXPECT_EQ(headers.FileHeader.PointerToSymbolTable, 0u);
        EXPECT_EQ(headers.FileHeader.NumberOfSymbols, 0u);
        for (int i = 0; i < headers.FileHeader.NumberOfSections; ++i) {
            auto s = Read<IMAGE_SECTION_HEADER>(file, sections + i * sizeof(IMAGE_SECTION_HEADER));
            // A name of eight characters has no terminator, hence the limit.
            std::string name(reinterpret_cast<const char*>(s.Name),
                             strnlen(reinterpret_cast<const char*>(s.Name), 8));
            // A name longer than eight characters is stored as a slash and its offset in the
            // string table.
            EXPECT_NE(name.rfind("/", 0), 0u) << "a long section name, as debug sections have";
            EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
        }
    }

    DWORD imports =
        headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    size_t at = fileOffset(imports);
    ASSERT_NE(at, 0u);
    std::set<std::string> dlls;
    for (;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        auto descriptor = Read<IMAGE_IMPORT_DESCRIPTOR>(file, at);
        // The import table has no count; an empty descriptor ends it. Read gives zeros past the
        // end of the file, so the loop stops there as well.
        if (descriptor.Name == 0) break;
        std::string name(file.c_str() + fileOffset(descriptor.Name));
        // DLL names ignore case, and the set holds them in lower case. The cast to unsigned char
        // matters because std::tolower is undefined for negative values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        dlls.insert(name);
    }
    EXPECT_FALSE(dlls.empty());
    for (const std::string& dll : dlls) EXPECT_EQ(kSystemDlls.count(dll), 1u) << dll;
}

}  // namespace
