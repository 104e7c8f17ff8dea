// The Win32 backend's copy of what a question file has beside its bytes, to
// its new version: attributes, creation time, compression, access list and
// owner, and named streams.

#include <aclapi.h>
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "convert/files/win32_backend.h"
#include "convert/files/win32_file_system.h"

using namespace win32_files;

namespace {

// Whether a security descriptor holds anything of the file's own: a protected
// access list, or entries that were not inherited from its folder.
bool HasOwnAccessList(PSECURITY_DESCRIPTOR descriptor, PACL dacl, bool& isProtected) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) return false;
    isProtected = (control & SE_DACL_PROTECTED) != 0;
    // A protected list, or a null one (every access allowed), is the file's own.
    if (isProtected || dacl == nullptr) return true;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) &&
            (ace->AceFlags & INHERITED_ACE) == 0) {
            return true;
        }
    }
    return false;
}

// A file's owner and access list, read in one call where a kilobyte holds
// them: GetSecurityInfo asks twice, the first time for the size, and under
// Wine each is a round trip to the server.
class Security {
  public:
    bool Read(HANDLE handle) {
        constexpr SECURITY_INFORMATION kWhat =
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        buffer_.resize(1024);
        DWORD needed = 0;
        while (!GetKernelObjectSecurity(handle, kWhat, buffer_.data(),
                                        static_cast<DWORD>(buffer_.size()), &needed)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer_.size()) {
                return false;
            }
            buffer_.resize(needed);
        }
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        if (!GetSecurityDescriptorDacl(descriptor(), &present, &dacl, &defaulted) ||
            !GetSecurityDescriptorOwner(descriptor(), &owner_, &defaulted)) {
            return false;
        }
        dacl_ = present ? dacl : nullptr;
        return true;
    }
    PSECURITY_DESCRIPTOR descriptor() { return buffer_.data(); }
    PSID owner() const { return owner_; }
    PACL dacl() const { return dacl_; }

  private:
    std::vector<BYTE> buffer_;
    PSID owner_ = nullptr;
    PACL dacl_ = nullptr;
};

// Copies one named stream of a file to the same stream of another.
bool CopyStream(const PathText& from, const PathText& to) {
    HandleGuard source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.valid()) return false;
    HandleGuard target(
        CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!target.valid()) return false;
    char block[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.get(), block, sizeof block, &got, nullptr)) return false;
        if (got == 0) return true;
        DWORD written = 0;
        if (!WriteFile(target.get(), block, got, &written, nullptr) || written != got) return false;
    }
}

}  // namespace

namespace {

// The attributes that setting FileBasicInfo decides.
constexpr DWORD kSetAttributes = kKeptAttributes | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_OFFLINE |
                                 FILE_ATTRIBUTE_TEMPORARY;

// After a refused FileBasicInfo: sets only what the new file does not have
// yet. Wine on a file system without Unix modes (FAT) refuses any attributes,
// though the new file has those wanted already; nothing is lost then.
bool SetWhatDiffers(HANDLE made, FILE_BASIC_INFO wanted) {
    FILE_BASIC_INFO now;
    if (!GetFileInformationByHandleEx(made, FileBasicInfo, &now, sizeof now)) return false;
    if ((now.FileAttributes & kSetAttributes) == (wanted.FileAttributes & kSetAttributes)) {
        wanted.FileAttributes = 0;  // left as they are
    }
    if (now.CreationTime.QuadPart == wanted.CreationTime.QuadPart) wanted.CreationTime.QuadPart = 0;
    if (wanted.FileAttributes == 0 && wanted.CreationTime.QuadPart == 0) return true;
    return SetFileInformationByHandle(made, FileBasicInfo, &wanted, sizeof wanted) != 0;
}

}  // namespace

KeepStatus Win32FileSystem::KeepMetadata(const SourceFile& file, const TemporaryFile& temporary) {
    return KeepMetadataAt(file, temporary.handle, JoinPath(file.home.path, temporary.name), true);
}

bool Win32FileSystem::KeepSecurityWhereHeld(FileHandle source, FileHandle target) {
    DWORD flags = 0;
    // A volume that keeps none (FAT) has nothing to keep; one that cannot tell is asked.
    if (GetVolumeInformationByHandleW(ToHandle(target), nullptr, 0, nullptr, nullptr, &flags,
                                      nullptr, 0) &&
        (flags & FILE_PERSISTENT_ACLS) == 0) {
        return true;
    }
    if (KeepSecurity(source, target)) return true;
    // Refused as a call the volume does not have: Wine on a FUSE file system
    // that has no modes says so, as ERROR_GEN_FAILURE where it finds no word.
    DWORD error = GetLastError();
    return IsUnsupported(error) || error == ERROR_GEN_FAILURE;
}

bool Win32FileSystem::KeepBackupMetadata(const SourceFile& file, const TemporaryFile& staged,
                                         const PathText& stagedPath) {
    if (KeepMetadataAt(file, staged.handle, stagedPath, false) != KeepStatus::Kept ||
        !KeepSecurityWhereHeld(file.handle, staged.handle)) {
        return false;
    }
    // The time of the last write last, once nothing is written any more; the
    // other fields left 0 are left as they are. Only the time is lost where
    // the volume refuses it (Wine on FUSE's FAT).
    FILE_BASIC_INFO basic{};
    basic.LastWriteTime.QuadPart = file.facts.modified;
    SetFileInformationByHandle(ToHandle(staged.handle), FileBasicInfo, &basic, sizeof basic);
    return true;
}

KeepStatus Win32FileSystem::KeepMetadataAt(const SourceFile& file, FileHandle madeHandle,
                                           const PathText& target, bool withSecurity) {
    HANDLE made = ToHandle(madeHandle);
    FILE_BASIC_INFO basic{};  // the times left 0 are left as they are
    basic.CreationTime.QuadPart = file.facts.created;
    // Archived as well: the new version is a change that the next backup must take.
    basic.FileAttributes = (file.facts.attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    if (!SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic) &&
        !SetWhatDiffers(made, basic)) {
        return KeepStatus::Failed;
    }
    if ((file.facts.attributes & FILE_ATTRIBUTE_COMPRESSED) != 0) {
        USHORT format = COMPRESSION_FORMAT_DEFAULT;
        DWORD returned = 0;
        if (!DeviceIoControl(made, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0,
                             &returned, nullptr)) {
            return KeepStatus::Failed;
        }
    }
    PathText source = JoinPath(file.home.path, file.name);
    if ((withSecurity && !KeepSecurity(file.handle, madeHandle)) ||
        !KeepStreams(source, file.handle, target)) {
        return KeepStatus::Failed;
    }
    return KeepStatus::Kept;
}

namespace {

// Whether the new file already has this owner and access list, as where the
// file system gives every file the same (Wine).
bool HasSameSecurity(FileHandle temporary, PSID owner, PACL dacl) {
    Security made;
    if (!made.Read(reinterpret_cast<HANDLE>(temporary))) return false;
    PSID madeOwner = made.owner();
    PACL madeDacl = made.dacl();
    bool sameOwner = owner == nullptr || (madeOwner != nullptr && EqualSid(owner, madeOwner));
    bool sameList = (dacl == nullptr) == (madeDacl == nullptr) &&
                    (dacl == nullptr || (dacl->AclSize == madeDacl->AclSize &&
                                         std::memcmp(dacl, madeDacl, dacl->AclSize) == 0));
    return sameOwner && sameList;
}

}  // namespace

bool Win32FileSystem::KeepSecurity(FileHandle source, FileHandle temporary) {
    Security security;
    // A file system without access lists (FAT) has nothing to keep.
    if (!security.Read(ToHandle(source))) return true;
    PSID owner = security.owner();
    PACL dacl = security.dacl();
    bool isProtected = false;
    // Only the inherited list, which the new version inherits as well: nothing to do.
    if (!HasOwnAccessList(security.descriptor(), dacl, isProtected)) return true;
    if (HasSameSecurity(temporary, owner, dacl)) return true;
    SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    DWORD refused =
        SetSecurityInfo(ToHandle(temporary), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    if (refused != ERROR_SUCCESS) {
        SetLastError(refused);
        return false;
    }
    // The owner where the process may set it; the creator keeps it otherwise.
    SetSecurityInfo(ToHandle(temporary), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                    nullptr, nullptr);
    return true;
}

bool Win32FileSystem::KeepStreams(const PathText& source, FileHandle sourceHandle,
                                  const PathText& temporary) {
    // One call lists the streams. A list that cannot be read whole keeps the
    // file as it was: the streams it leaves out would be lost with the old version.
    constexpr size_t kLongestList = 1u << 20;
    std::vector<unsigned char> buffer(4096);
    while (!ListStreams(sourceHandle, buffer.data(), static_cast<uint32_t>(buffer.size()))) {
        DWORD error = GetLastError();
        // No stream at all, or a volume that keeps none (FAT; Wine): nothing to keep.
        if (error == ERROR_HANDLE_EOF || IsUnsupported(error)) return true;
        bool longer = error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER;
        if (!longer || buffer.size() >= kLongestList) return false;
        buffer.resize(buffer.size() * 4);
    }
    for (size_t at = 0;;) {
        const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
        size_t nameAt = at + offsetof(FILE_STREAM_INFO, StreamName);
        if (nameAt > buffer.size() || stream->StreamNameLength > buffer.size() - nameAt) {
            return false;  // a record past the list's end
        }
        std::wstring_view name(stream->StreamName, stream->StreamNameLength / sizeof(wchar_t));
        // "::$DATA" is the file's own content; any other is a named stream.
        if (name != L"::$DATA" &&
            !CopyStream(source + PathText(name), temporary + PathText(name))) {
            return false;
        }
        if (stream->NextEntryOffset == 0) return true;
        at += stream->NextEntryOffset;
    }
}

bool Win32FileSystem::ListStreams(FileHandle file, void* into, uint32_t capacity) {
    return GetFileInformationByHandleEx(ToHandle(file), FileStreamInfo, into, capacity) != 0;
}
