#pragma once

// What the Win32 backend's two files share: the handles they pass around and
// the attributes a new version keeps.

#include <windows.h>

#include <utility>

#include "convert/files/file_system.h"

namespace win32_files {

// Closes a file handle on every return that has not handed it on.
class HandleGuard {
  public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    ~HandleGuard() { Reset(INVALID_HANDLE_VALUE); }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  private:
    HANDLE handle_;
};

inline HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// The attributes a new version keeps. Read-only is left out: a read-only file
// is never replaced, and a read-only temporary file could not be removed.
// OFFLINE, TEMPORARY and the recall attributes say where the old data lay,
// not what the new version is; ARCHIVE is set on every new version.
inline constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SYSTEM |
    0x00080000 /* PINNED */ | 0x00100000 /* UNPINNED */;

// Windows before 10 knows no POSIX-semantics rename, nor do some file systems.
inline bool IsUnsupported(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace win32_files
