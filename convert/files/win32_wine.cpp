// What the Win32 backend does only under Wine: Unix links, which Wine shows
// as the files they lead to, and shares mounted through smbnetfs.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/files/mount_table.h"
#include "convert/files/win32_backend.h"
#include "convert/files/win32_file_system.h"

using namespace win32_files;

namespace {

// Whether `path` lies below `folder`, whatever the case. A drive's root
// (`\\?\Z:\`) ends in its separator; any other folder's path does not.
bool LiesWithin(const PathText& path, const PathText& folder) {
    bool endsInSeparator = !folder.empty() && folder.back() == kPathSeparator;
    if (folder.empty() || path.size() <= folder.size() ||
        (!endsInSeparator && path[folder.size()] != kPathSeparator)) {
        return false;
    }
    return CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// One folder's two paths as Wine gives them back, which may differ in the
// dots and spaces that end a name ("x." comes back as "x", a folder's own
// "z " as "z" though its file's path keeps it): compared without them.
bool IsSameFolderPath(const PathText& one, const PathText& other) {
    auto trimmed = [](const PathText& path) {
        PathText result;
        for (size_t at = 0; at <= path.size(); ++at) {
            if (at == path.size() || path[at] == kPathSeparator) {
                while (!result.empty() && (result.back() == L'.' || result.back() == L' ') &&
                       result.size() > 4) {
                    result.pop_back();
                }
                if (at < path.size()) result += kPathSeparator;
            } else {
                result += path[at];
            }
        }
        return result;
    };
    PathText a = trimmed(one);
    PathText b = trimmed(other);
    return a.size() == b.size() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `path` names `name` in `folder`.
bool IsPathOf(const PathText& path, const PathText& folder, const PathText& name) {
    size_t separator = path.rfind(kPathSeparator);
    return separator != PathText::npos && IsSameName(path.c_str() + separator + 1, name) &&
           IsSameFolderPath(path.substr(0, separator), folder);
}

}  // namespace

namespace win32_files {

bool IsUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<std::string> SmbNetFsMounts() {
    std::vector<std::string> mounts;
    HandleGuard table(CreateFileW(L"\\\\?\\unix\\proc\\self\\mountinfo", GENERIC_READ, kShareAll,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!table.valid()) return mounts;
    std::string text;
    char block[16 * 1024];
    DWORD got = 0;
    while (ReadFile(table.get(), block, sizeof block, &got, nullptr) && got > 0) {
        text.append(block, got);
    }
    for (const MountEntry& entry : ParseMountTable(text)) {
        if (entry.type == "fuse.smbnetfs") mounts.push_back(entry.mountPoint);
    }
    return mounts;
}

}  // namespace win32_files

bool Win32FileSystem::OnSmbNetFsUnderWine(const PathText& path) const {
    if (smbNetFsMounts_.empty()) return false;
    using ToUnix = char*(CDECL*)(const WCHAR*);
    // Through void(*)(), the cast that GetProcAddress's result allows without a warning.
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unixPath = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
    if (unixPath == nullptr) return false;
    std::string onUnix(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return std::any_of(smbNetFsMounts_.begin(), smbNetFsMounts_.end(), [&](const std::string& at) {
        return onUnix.compare(0, at.size(), at) == 0 &&
               (onUnix.size() == at.size() || onUnix[at.size()] == '/' || at == "/");
    });
}

OpenStatus Win32FileSystem::FollowUnixLink(const FolderHandle& folder, SourceFile& file,
                                           bool& followed) {
    // Wine shows a Unix symbolic link as the file it leads to; only the path
    // of what was opened, links resolved, tells it lies elsewhere than the
    // name in its folder. A device or a pipe has no such path. Where Wine
    // cannot give a path back (one longer than MAX_PATH), nothing is told.
    // A path with its links resolved that is the walked one has no link in
    // it: the file's type and the folder's own such path, two calls more,
    // would say the same. Most files end here.
    PathText reached;
    if (!FinalPath(ToHandle(file.handle), reached) || IsPathOf(reached, folder.path, file.name)) {
        return OpenStatus::Opened;
    }
    PathText home;
    if (GetFileType(ToHandle(file.handle)) != FILE_TYPE_DISK ||
        !FinalPath(ToHandle(folder.handle), home) || IsPathOf(reached, home, file.name)) {
        return OpenStatus::Opened;
    }
    // Wine tells no Unix owner, so whose link it is cannot be known: its
    // target is converted only within the folder chosen, whose files a run
    // converts anyway. Elsewhere the link and its target stay as they are,
    // for replacing the name would make the link a file.
    if (folder.chosenFinal == nullptr || !LiesWithin(reached, *folder.chosenFinal)) {
        return OpenStatus::LinkNotKept;
    }
    if (!MoveToTarget(ToHandle(file.handle), file)) return OpenStatus::Refused;
    followed = true;
    return OpenStatus::Opened;
}
