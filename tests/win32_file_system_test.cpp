#include "convert/win32_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "convert/question_tree.h"
#include "test_tree.h"

namespace {

class Recorder : public ConversionObserver {
  public:
    void OnQuestionFile(const PathText& questionFile, QuestionOutcome outcome) override {
        if (outcome != QuestionOutcome::Absent) events.emplace_back(questionFile, outcome);
    }
    std::vector<std::pair<std::wstring, QuestionOutcome>> events;
};

Recorder Convert(const fs::path& root) {
    Win32FileSystem fs;
    Recorder recorder;
    ConvertSubfolders(fs, root.wstring(), recorder);
    return recorder;
}

void WriteLong(const std::wstring& file, const std::string& bytes) {
    HANDLE handle = CreateFileW(LongPathForm(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(handle);
}

std::string ReadLong(const std::wstring& file) {
    HANDLE handle = CreateFileW(LongPathForm(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "<cannot open>";
    std::string bytes(GetFileSize(handle, nullptr), '\0');
    DWORD got = 0;
    ReadFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(handle);
    return bytes;
}

void RemoveLongTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(LongPathForm(folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveLongTree(path);
            } else {
                SetFileAttributesW(LongPathForm(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(LongPathForm(path).c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(LongPathForm(folder).c_str());
}

TEST(LongPathFormTest, PrefixesAbsolutePaths) {
    const std::pair<const wchar_t*, const wchar_t*> kCases[] = {
        {L"C:\\course\\unit", L"\\\\?\\C:\\course\\unit"},
        {L"C:/course/unit", L"\\\\?\\C:\\course\\unit"},
        {L"\\\\server\\share\\course", L"\\\\?\\UNC\\server\\share\\course"},
        {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
    };
    for (const auto& [path, expected] : kCases) EXPECT_EQ(LongPathForm(path), expected) << path;
}

TEST(Win32FileSystemTest, ConvertsPathsLongerThan260Characters) {
    TempFolder tree;
    std::wstring folder = tree.path().wstring();
    const std::wstring kStep = L"\\a-folder-name-of-forty-characters-long--";
    while (folder.size() < 300) {
        folder += kStep;
        ASSERT_TRUE(CreateDirectoryW(LongPathForm(folder).c_str(), nullptr));
    }
    std::wstring file = folder + L"\\question.xml";
    WriteLong(file, TextQuestion("DEEP"));
    Recorder recorder = Convert(tree.path());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].second, QuestionOutcome::Rewritten);
    EXPECT_EQ(ReadLong(file), ConvertedQuestion("DEEP"));
    RemoveLongTree(tree.path().wstring() + kStep);
}

TEST(Win32FileSystemTest, LeavesAReadOnlyFileAndKeepsOtherAttributes) {
    TempFolder tree;
    fs::path locked = tree.path() / "locked" / "question.xml";
    fs::path hidden = tree.path() / "hidden" / "question.xml";
    WriteBytes(locked, TextQuestion("L"));
    WriteBytes(hidden, TextQuestion("H"));
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    Recorder recorder = Convert(tree.path());
    EXPECT_EQ(ReadBytes(locked), TextQuestion("L"));
    EXPECT_EQ(ReadBytes(hidden), ConvertedQuestion("H"));
    EXPECT_TRUE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    for (const auto& [file, outcome] : recorder.events) {
        if (file == locked.wstring()) {
            EXPECT_EQ(outcome, QuestionOutcome::ReadOnly);
        }
    }
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32FileSystemTest, ListsSubfoldersInFindOrder) {
    TempFolder tree;
    for (const char* name : {"b", "a", "c c", "\xC3\xA9tude", "hidden"}) {
        fs::create_directory(tree.path() / fs::u8path(name));
    }
    SetFileAttributesW((tree.path() / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
    WriteBytes(tree.path() / "file.txt", "not a folder");

    std::vector<std::wstring> expected;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((tree.path() / "*").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        std::wstring name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..") {
            expected.push_back(name);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);

    Win32FileSystem fs;
    FolderIdentity identity;
    std::vector<PathText> names;
    ASSERT_TRUE(fs.ListSubfolders(tree.path().wstring(), identity, names));
    FolderIdentity again;
    ASSERT_TRUE(fs.IdentifyFolder(tree.path().wstring(), again));
    EXPECT_TRUE(identity == again);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names.size(), 5u);
}

// Holds a file open from another process, without sharing it for writing.
class HoldingProcess {
  public:
    explicit HoldingProcess(const fs::path& file) {
        held_ = CreateEventW(nullptr, TRUE, FALSE, L"velmora-test-held");
        release_ = CreateEventW(nullptr, TRUE, FALSE, L"velmora-test-release");
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command =
            L"\"" + std::wstring(self) + L"\" --hold \"" + file.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process_) &&
                   WaitForSingleObject(held_, 20000) == WAIT_OBJECT_0;
    }
    ~HoldingProcess() {
        SetEvent(release_);
        if (process_.hProcess != nullptr) {
            WaitForSingleObject(process_.hProcess, 20000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(held_);
        CloseHandle(release_);
    }
    bool started() const { return started_; }

  private:
    HANDLE held_;
    HANDLE release_;
    PROCESS_INFORMATION process_{};
    bool started_;
};

TEST(Win32FileSystemTest, LeavesAFileHeldOpenByAnotherProcess) {
    TempFolder tree;
    fs::path writing = tree.path() / "writing" / "question.xml";
    WriteBytes(writing, TextQuestion("W"));
    WriteBytes(tree.path() / "free" / "question.xml", TextQuestion("F"));
    {
        HoldingProcess holder(writing);
        ASSERT_TRUE(holder.started());
        Recorder recorder = Convert(tree.path());
        EXPECT_EQ(ReadBytes(writing), TextQuestion("W"));
        EXPECT_EQ(ReadBytes(tree.path() / "free" / "question.xml"), ConvertedQuestion("F"));
        EXPECT_FALSE(fs::exists(tree.path() / "writing" / "question.xml_temp"));
        for (const auto& [file, outcome] : recorder.events) {
            if (file == writing.wstring()) {
                EXPECT_TRUE(IsPassedOver(outcome));
            }
        }
    }
    EXPECT_EQ(ReadBytes(writing), TextQuestion("W"));
}

int HoldFile(const wchar_t* file) {
    HANDLE handle = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 3;
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"velmora-test-held");
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, L"velmora-test-release");
    SetEvent(held);
    WaitForSingleObject(release, 30000);
    CloseHandle(handle);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--hold") return HoldFile(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
