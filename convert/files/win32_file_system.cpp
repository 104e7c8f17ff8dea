#include "convert/files/win32_file_system.h"

// The Win32 backend's making, the calls its other files share, and what
// tells a shortage apart.

#include <windows.h>

#include <string>
#include <utility>

#include "convert/files/win32_backend.h"

using namespace win32_files;

namespace win32_files {

bool IsBrief(Win32Call call, const Win32Refusal& refusal) {
    if (refusal.error == ERROR_SHARING_VIOLATION || refusal.error == ERROR_LOCK_VIOLATION) {
        return true;
    }
    return refusal.error == ERROR_ACCESS_DENIED &&
           (refusal.status == kStatusDeletePending || call == Win32Call::Rename);
}

Win32Refusal LastRefusal() {
    Win32Refusal refusal;
    refusal.error = GetLastError();
    if (refusal.error == ERROR_ACCESS_DENIED) {
        refusal.status = static_cast<uint32_t>(RtlGetLastNtStatus());
    }
    return refusal;
}

bool FinalPath(HANDLE handle, PathText& path) {
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    PathText buffer(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), kFlags);
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           kFlags);
    }
    if (length == 0 || length >= buffer.size()) return false;
    buffer.resize(length);
    path = std::move(buffer);
    return true;
}

FileIdentity IndexOf(HANDLE handle) {
    constexpr int kFileInternalInformation = 6;
    IoStatus io{};
    LARGE_INTEGER index{};
    FileIdentity identity;
    if (NtQueryInformationFile(handle, &io, &index, sizeof index, kFileInternalInformation) >= 0) {
        identity.index = static_cast<uint64_t>(index.QuadPart);
    }
    return identity;
}

bool NameHolds(const PathText& path, const FileIdentity& identity) {
    HandleGuard named(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return named.valid() && identity.known() && IndexOf(named.get()) == identity;
}

}  // namespace win32_files

PathText LongPathForm(const PathText& path) {
    if (path.compare(0, kLongPrefix.size(), kLongPrefix) == 0) return path;
    // Room for an absolute path at once; a relative one may need a second call.
    std::wstring full(path.size() + MAX_PATH, L'\0');
    DWORD written =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (written >= full.size()) {
        full.resize(written);
        written =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (written == 0 || written >= full.size()) return path;
    full.resize(written);
    if (full.compare(0, 2, L"\\\\") == 0) return std::wstring(kLongUncPrefix) + full.substr(2);
    return std::wstring(kLongPrefix) + full;
}

Win32FileSystem::Win32FileSystem(bool flush) : flush_(flush), underWine_(IsUnderWine()) {
    if (underWine_) smbNetFsMounts_ = SmbNetFsMounts();
}

void Win32FileSystem::Pause(uint32_t milliseconds) { Sleep(milliseconds); }

bool Win32FileSystem::LastFailureWasExhaustion() const {
    DWORD error = GetLastError();
    return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY ||
           error == ERROR_OUTOFMEMORY || error == ERROR_NO_SYSTEM_RESOURCES;
}
