// The Win32 backend's opening and listing: folders, question files for
// reading, and the checks on links on the way.

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "convert/files/win32_backend.h"
#include "convert/files/win32_file_system.h"

using namespace win32_files;

namespace {

bool IsDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// A folder's identity by the 128-bit id where the volume gives one (ReFS, and
// file systems whose 64-bit index is not unique), else by the older index.
// FILE_ID_INFO, asked for by class 18 (Windows 8 and later; refused before).
struct IdRecord {
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

FileIdentity FolderIdentityOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
    IdRecord id;
    if (GetFileInformationByHandleEx(handle, kFileIdInfo, &id, sizeof id)) {
        FileIdentity identity;
        uint64_t halves[2];
        std::memcpy(halves, id.FileId, sizeof halves);
        if ((halves[0] | halves[1]) == 0) return identity;  // unknown: never matches
        identity.volume = info.dwVolumeSerialNumber;
        identity.index = halves[0];
        identity.indexHigh = halves[1];
        return identity;
    }
    return IdentityOf(info);
}

// The facts of an open file: one call for identity, size, times and links,
// one for the change time that the first does not give.
bool ReadFacts(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info, FileFacts& facts) {
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    facts.identity = IdentityOf(info);
    facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.modified = Ticks(info.ftLastWriteTime);
    facts.changed = basic.ChangeTime.QuadPart;
    facts.created = Ticks(info.ftCreationTime);
    facts.attributes = info.dwFileAttributes;
    facts.links = info.nNumberOfLinks;
    facts.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
}

// Only a regular disk file is read: a device or a pipe could block or never end.
OpenStatus FactsOfOpened(HANDLE handle, FileFacts& facts) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return OpenStatus::NotRegular;
    BY_HANDLE_FILE_INFORMATION info;
    if (!ReadFacts(handle, info, facts)) return OpenStatus::Refused;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OpenStatus::IsFolder;
    return OpenStatus::Opened;
}

// Other programs may read the file meanwhile, but not write it.
HANDLE OpenToRead(const PathText& path, DWORD flags) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
}

// Why a question file could not be opened; looked into only when it could not.
OpenStatus WhyNotOpened(const PathText& path) {
    DWORD error = GetLastError();
    if (IsMissing(error)) return OpenStatus::Absent;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return OpenStatus::IsFolder;
    }
    return OpenStatus::Refused;
}

// How a folder's path is taken. A folder listed as one is not followed if a
// link or junction has taken its place since. Below a link everything is
// reached by its target's own path, so that a link pointed elsewhere during
// the run leads nowhere new.
enum class FolderRoute { Listed, Chosen, ViaLink };

// A folder, held open for its listing, and its identity. A folder listed as
// one takes its identity from that listing: asking Windows for it again is
// the dearest call a folder would cost (it asks the volume too), and the
// listing of the folder itself then shows it is still the one listed.
bool FillFolder(HANDLE opened, const PathText& path, FolderRoute route, const FileIdentity& listed,
                FolderHandle& folder) {
    HandleGuard handle(opened);
    if (!handle.valid()) return false;
    if (route == FolderRoute::Listed && listed.known()) {
        folder.identity = listed;
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle.get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return false;
        }
        if (route == FolderRoute::Listed &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            return false;
        }
        folder.identity = FolderIdentityOf(handle.get(), info);
    }
    if (route == FolderRoute::ViaLink && !FinalPath(handle.get(), folder.path)) return false;
    if (route != FolderRoute::ViaLink) folder.path = path;
    folder.handle = FromHandle(handle.release());
    return true;
}

// The facts of a plain file as its folder's listing gives them; its links are
// not among them, and are asked for only when the file is to be replaced.
FileFacts FactsOfListed(const FILE_ID_BOTH_DIR_INFO& entry, const FolderHandle& folder) {
    FileFacts facts;
    facts.identity.volume = folder.identity.volume;
    facts.identity.index = static_cast<uint64_t>(entry.FileId.QuadPart);
    facts.size = static_cast<uint64_t>(entry.EndOfFile.QuadPart);
    facts.modified = entry.LastWriteTime.QuadPart;
    facts.changed = entry.ChangeTime.QuadPart;
    facts.created = entry.CreationTime.QuadPart;
    facts.attributes = entry.FileAttributes;
    facts.links = 0;
    facts.readOnly = (entry.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return facts;
}

// Whether `path`, a link, leads to a file.
bool LeadsToFile(const PathText& path) {
    HandleGuard target(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    return target.valid() && GetFileInformationByHandle(target.get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The length of the root that begins a final path: "\\?\C:\" or
// "\\?\UNC\server\share"; 0 where it is neither.
size_t RootLength(const PathText& path) {
    if (path.compare(0, kLongUncPrefix.size(), kLongUncPrefix) == 0) {
        size_t server = path.find(kPathSeparator, kLongUncPrefix.size());
        if (server == PathText::npos) return 0;
        size_t share = path.find(kPathSeparator, server + 1);
        return share == PathText::npos ? path.size() : share;
    }
    if (path.compare(0, kLongPrefix.size(), kLongPrefix) == 0 &&
        path.size() >= kLongPrefix.size() + 3 && path[kLongPrefix.size() + 1] == L':') {
        return kLongPrefix.size() + 3;
    }
    return 0;
}

}  // namespace

namespace win32_files {

bool MoveToTarget(HANDLE target, SourceFile& file) {
    PathText path;
    if (!FinalPath(target, path)) return false;
    size_t separator = path.rfind(kPathSeparator);
    if (separator == PathText::npos || separator + 1 == path.size()) return false;
    file.home = FolderHandle();
    file.home.path = path.substr(0, separator);
    file.ownsHome = true;
    file.name = path.substr(separator + 1);
    return true;
}

}  // namespace win32_files

void* Win32FileSystem::OpenFolderHandle(const PathText& path, bool followLink) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE opened = INVALID_HANDLE_VALUE;
    // A folder another program holds for a moment is waited for, as a file is.
    Retrying(Win32Call::OpenFolder, [&] {
        opened = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll,
                             nullptr, OPEN_EXISTING, flags, nullptr);
        return opened != INVALID_HANDLE_VALUE;
    });
    return opened;
}

bool Win32FileSystem::OpenFolder(const PathText& path, FolderHandle& folder) {
    // The one path made absolute; a link chosen as the folder is followed.
    if (path.empty()) return false;
    PathText full = LongPathForm(path);
    if (!FillFolder(OpenFolderHandle(full, true), full, FolderRoute::Chosen, FileIdentity(),
                    folder)) {
        return false;
    }
    // Where a Unix link's target may be converted: within the folder chosen,
    // this one's own, whatever other folder is opened as chosen meanwhile.
    PathText final;
    if (underWine_ && FinalPath(ToHandle(folder.handle), final)) {
        folder.chosenFinal = std::make_shared<const PathText>(std::move(final));
    }
    return true;
}

bool Win32FileSystem::OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                                    FolderHandle& folder) {
    PathText path = JoinPath(parent.path, entry.name);
    FolderRoute route = entry.viaLink ? FolderRoute::ViaLink : FolderRoute::Listed;
    if (!FillFolder(OpenFolderHandle(path, entry.viaLink), path, route, entry.identity, folder)) {
        return false;
    }
    folder.chosenFinal = parent.chosenFinal;
    return true;
}

void Win32FileSystem::CloseFolder(FolderHandle& folder) {
    if (folder.handle != kNoHandle) CloseHandle(ToHandle(folder.handle));
    folder.handle = kNoHandle;
}

bool Win32FileSystem::ListFolder(const FolderHandle& folder, const PathText& fileName,
                                 FileNames names, FolderListing& listing) {
    listing = FolderListing();
    listing.file.namesKept = names == FileNames::Kept;
    PathText temporaryName = TemporaryName(fileName);
    // Through the folder's own handle, many entries a call, each with its facts.
    alignas(8) unsigned char buffer[32 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!Retrying(Win32Call::ListFolder, [&] {
                return GetFileInformationByHandleEx(ToHandle(folder.handle), kind, buffer,
                                                    sizeof buffer) != 0;
            })) {
            return GetLastError() == ERROR_NO_MORE_FILES;
        }
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            PathText name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
            bool isFolder = (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bool isLink = (entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (IsSameName(name.c_str(), fileName)) {
                listing.file.seen = true;
                listing.file.nameAsListed = name;
                if (!isFolder && !isLink) {
                    listing.file.factsListed = true;
                    listing.file.facts = FactsOfListed(entry, folder);
                }
            }
            if (IsSameName(name.c_str(), temporaryName)) listing.file.temporarySeen = true;
            if (listing.file.namesKept && !isFolder) listing.file.names.push_back({name, !isLink});
            FileIdentity identity;
            identity.volume = folder.identity.volume;
            identity.index = static_cast<uint64_t>(entry.FileId.QuadPart);
            // A folder taken for another (a link or a file swapped in since its
            // parent was listed) shows another identity of its own here.
            if (name == L"." && identity.index != 0 && folder.identity.indexHigh == 0 &&
                folder.identity.known() && identity.index != folder.identity.index) {
                return false;
            }
            if (isFolder && !IsDotOrDotDot(name.c_str())) {
                // Behind a link lies maybe another volume: its identity is asked for then.
                if (isLink || identity.index == 0) identity = FileIdentity();
                listing.subfolders.push_back(FolderEntry{std::move(name), isLink, identity});
            }
            if (entry.NextEntryOffset == 0) break;
            at += entry.NextEntryOffset;
        }
    }
}

OpenStatus Win32FileSystem::OpenForReading(const FolderHandle& folder, const PathText& name,
                                           SourceFile& file, const ListedFile* listed) {
    file.home = folder;
    file.home.handle = kNoHandle;  // the folder's own stays the walk's
    file.name = name;
    PathText path = JoinPath(folder.path, name);
    // The name itself first: a link shows as one only when it is not followed.
    HANDLE opened = INVALID_HANDLE_VALUE;
    auto open = [&](DWORD flags) {
        return Retrying(Win32Call::OpenToRead, [&] {
            opened = OpenToRead(path, flags);
            return opened != INVALID_HANDLE_VALUE;
        });
    };
    if (!open(FILE_FLAG_OPEN_REPARSE_POINT)) {
        return IsHeld(GetLastError()) ? OpenStatus::Held : WhyNotOpened(path);
    }
    file.handle = FromHandle(opened);
    if (underWine_) {
        bool followed = false;
        OpenStatus link = FollowUnixLink(folder, file, followed);
        if (link != OpenStatus::Opened || followed) {
            return link != OpenStatus::Opened ? link : FactsOfOpened(opened, file.facts);
        }
    }
    // A plain file by its listing: a regular disk file, whose facts are known.
    // Wine lists a Unix FIFO or device as an empty plain file: an empty one
    // is asked for its type, so that none is read as a question file.
    if (listed != nullptr && listed->factsListed) {
        if (underWine_ && listed->facts.size == 0 && GetFileType(opened) != FILE_TYPE_DISK) {
            return OpenStatus::NotRegular;
        }
        file.facts = listed->facts;
        return OpenStatus::Opened;
    }
    OpenStatus status = FactsOfOpened(opened, file.facts);
    if (status != OpenStatus::Opened ||
        (file.facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return status;
    }
    // A symbolic link: its target is converted where it lies, and the link is
    // kept. Any other reparse point, a cloud placeholder say, is the file itself.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    bool isLink = GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) &&
                  tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
    EndReading(file);
    if (!open(0)) return IsHeld(GetLastError()) ? OpenStatus::Held : OpenStatus::Refused;
    file.handle = FromHandle(opened);
    if (isLink && !MoveToTarget(opened, file)) return OpenStatus::Refused;
    return FactsOfOpened(opened, file.facts);
}

bool Win32FileSystem::Read(FileHandle handle, char* into, size_t capacity, size_t& count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30));
    DWORD got = 0;
    // A byte-range lock of another program refuses the read for a while.
    if (!Retrying(Win32Call::Read,
                  [&] { return ReadFile(ToHandle(handle), into, chunk, &got, nullptr) != 0; })) {
        return false;
    }
    count = got;
    return true;
}

void Win32FileSystem::EndReading(SourceFile& file) {
    if (file.handle != kNoHandle) CloseHandle(ToHandle(file.handle));
    file.handle = kNoHandle;
}

void Win32FileSystem::CloseSource(SourceFile& file) {
    EndReading(file);
    if (file.ownsHome) CloseFolder(file.home);
    file.ownsHome = false;
}

NameFound Win32FileSystem::FindFile(const FolderHandle& folder, const PathText& name,
                                    const ListedFile* listed, PathText& /*found*/) {
    if (listed != nullptr && listed->namesKept) {
        for (const ListedName& entry : listed->names) {
            if (IsSameName(entry.name.c_str(), name) &&
                (entry.plainFile || LeadsToFile(JoinPath(folder.path, entry.name)))) {
                return NameFound::Exact;
            }
        }
        return NameFound::Absent;
    }
    PathText path = JoinPath(folder.path, name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return NameFound::Absent;
    }
    // A link is there only if it leads to a file.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || LeadsToFile(path)) {
        return NameFound::Exact;
    }
    return NameFound::Absent;
}

bool Win32FileSystem::OpenParent(const FolderHandle& folder, FolderHandle& parent) {
    // A link's target's folder has no handle of its own, and a path already final.
    PathText path = folder.path;
    if (folder.handle != kNoHandle && !FinalPath(ToHandle(folder.handle), path)) return false;
    size_t root = RootLength(path);
    if (root == 0) return false;
    size_t separator = path.rfind(kPathSeparator);
    if (path.size() <= root || separator == PathText::npos || separator < root) {
        path.resize(std::min(path.size(), root));
    } else {
        path.erase(std::max(separator, root));
    }
    if (path.back() == L':') path += kPathSeparator;
    // Only looked at: a folder the user may not list still tells its identity.
    HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return FillFolder(opened, path, FolderRoute::Chosen, FileIdentity(), parent);
}

bool Win32FileSystem::KeepInPlace(FolderHandle& folder) {
    // By its own path, links resolved, so that no link on the way is taken
    // again; and held: renaming the folder, or putting a link in its place,
    // needs a handle with DELETE access, which this one's sharing refuses.
    // Opened again, it must be the folder already open.
    PathText path;
    if (!FinalPath(ToHandle(folder.handle), path)) return false;
    HandleGuard kept(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!kept.valid() || !GetFileInformationByHandle(kept.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        FolderIdentityOf(kept.get(), info) != folder.identity) {
        return false;
    }
    CloseHandle(ToHandle(folder.handle));
    folder.handle = FromHandle(kept.release());
    folder.path = std::move(path);
    return true;
}
