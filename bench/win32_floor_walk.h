#pragma once

// The least a safe converter must do on Windows, for every question file
// below a folder: the walk with FindFirstFileW and FindNextFileW; open, read
// and close question.xml; create, write and close question.xml_temp; and
// MoveFileExW over the question file. Shared by the floor program and the
// call count, so that both measure the same work.

#include <windows.h>

#include <string>
#include <vector>

enum class FloorMode { Rewrite, ReadOnly };

inline bool FloorReadWhole(const std::wstring& path, std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes.resize(GetFileSize(file, nullptr));
    DWORD got = 0;
    bool read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) != 0;
    CloseHandle(file);
    bytes.resize(got);
    return read;
}

inline void FloorRewrite(const std::wstring& path, const std::string& bytes) {
    std::wstring temporary = path + L"_temp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Every folder below `folder` (a long-form path), depth first, its question file first.
inline void FloorWalk(const std::wstring& folder, FloorMode mode, unsigned long& files) {
    std::vector<std::wstring> subfolders;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." &&
                name != L"..") {
                subfolders.push_back(name);
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    std::string bytes;
    for (const std::wstring& name : subfolders) {
        std::wstring sub = folder + L"\\" + name;
        std::wstring question = sub + L"\\question.xml";
        if (FloorReadWhole(question, bytes)) {
            ++files;
            if (mode == FloorMode::Rewrite) FloorRewrite(question, bytes);
        }
        FloorWalk(sub, mode, files);
    }
}
