#pragma once

// What the Win32 backend's files share, and nothing outside the backend
// includes: the handles they pass around, the attributes a new version keeps,
// and the calls and waits that more than one of them makes.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/files/win32_file_system.h"

// The NT status behind the calling thread's last Win32 error (ntdll, since XP).
extern "C" LONG WINAPI RtlGetLastNtStatus();

// A file's facts by information class (ntdll, since NT 3.1); here only its
// index, which Win32 gives only beside the volume's serial.
struct IoStatus {
    LONG_PTR status;
    ULONG_PTR information;
};
extern "C" LONG WINAPI NtQueryInformationFile(HANDLE file, IoStatus* io, void* information,
                                              ULONG length, int informationClass);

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

inline constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
inline constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

inline int64_t Ticks(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

// Every identity takes its volume from this one call's 32-bit serial, also where
// FILE_ID_INFO gives the file id: that one's 64-bit serial differs on NTFS,
// and one file reached through its folder's listing and by its name (a link,
// a second try) must show one identity. A volume that gives no file index
// gives no identity: it is left all zero, so that it never matches another.
inline FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    FileIdentity identity;
    if (index == 0) return identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = index;
    return identity;
}

inline constexpr uint32_t kStatusDeletePending = 0xC0000056;  // STATUS_DELETE_PENDING

// A refusal that passes: another program's handle (a sharing or a lock
// violation), or a file whose deletion is pending until the last handle on it
// closes, which is refused as "access denied". Any other denial of access
// lasts: the user may not, and asking again would only cost the wait. A
// rename over a file that another program holds open, sharing its deletion
// as indexers do, is refused as "access denied" too where the rename has no
// POSIX semantics.
bool IsBrief(Win32Call call, const Win32Refusal& refusal);

// How the call just made was refused; its NT status only where the error alone does not tell.
Win32Refusal LastRefusal();

// Another program's handle, as opposed to a lack of permission.
inline bool IsHeld(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The full path of what `handle` is open on, links resolved, in the long form.
bool FinalPath(HANDLE handle, PathText& path);

// Points `file` at the folder and name of the file that its link leads to.
bool MoveToTarget(HANDLE target, SourceFile& file);

// Locks the whole of an open file, without waiting. Wine keeps the lock as a
// POSIX lock on the same file, which the native build's runs meet too.
inline bool LockWhole(HANDLE handle) {
    OVERLAPPED from{};
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &from) != 0;
}

// The file's index alone, its volume left unknown: for telling apart the
// files one name of one folder has held. GetFileInformationByHandle asks the
// volume for its serial too, which under Wine costs more than all else a
// question file costs (about 0.65 ms a call, against 0.05 ms for this one).
FileIdentity IndexOf(HANDLE handle);

// Whether `path` still names the file of `identity`, an IndexOf one. Opened
// for its attributes alone, which no sharing refuses.
bool NameHolds(const PathText& path, const FileIdentity& identity);

// What a look at a temporary file found there, where one was in the way.
enum class LeftoverHold {
    Cleared,   // removed, or gone meanwhile
    LiveRun,   // locked: a live run's, of either build
    Unshared,  // open without any sharing: a live run of this build, or a program
    HeldOpen,  // another program's handle keeps it, or its deletion waits on one
    Failed,
};

// Removes a temporary file left by a run that was cut short, unless a live
// run holds it. Another program's handle that shares its deletion, as
// scanners' handles do, lets it be removed; it goes when that handle closes.
// Given `restoreTo` where that name is free, it goes back there instead.
// GetLastError tells a refusal that may pass.
LeftoverHold ClearLeftover(const PathText& path, const PathText* restoreTo = nullptr);

// What a temporary file that could not be made is told as, from what a look
// at a name in the way found (`hold`, where one was made) and the last error.
TemporaryStatus NotCreated(const LeftoverHold* hold, DWORD error);

// Names on Windows match whatever their case.
inline bool IsSameName(const wchar_t* listed, const PathText& name) {
    return CompareStringOrdinal(listed, -1, name.c_str(), static_cast<int>(name.size()), TRUE) ==
           CSTR_EQUAL;
}

// Calls `visit` with each entry a search for `pattern` (a path whose last
// name may hold wildcards) finds, until it returns true; whether one did.
template <class Visit>
bool AnyFound(const PathText& pattern, Visit visit) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool hit = false;
    do {
        hit = visit(found);
    } while (!hit && FindNextFileW(search, &found));
    FindClose(search);
    return hit;
}

// Renames the open file to `target` through its handle, whatever has taken
// its own name meanwhile; over a file there where `replace` is set.
bool RenameThrough(HANDLE handle, const PathText& target, bool replace, bool posix);

// Whether this process runs under Wine.
bool IsUnderWine();

// Under Wine, the Unix paths where smbnetfs mounts shares, from the mount
// table, which Wine opens by its Unix path. Wine renames and removes a file
// through a descriptor it holds open on it, and smbnetfs renames and removes
// no open file: a rename is refused, after it has removed the file renamed
// over, and a removal said done leaves the file. So a file is renamed there
// through a stand-in (win32_smbnetfs.cpp), and removed once closed.
std::vector<std::string> SmbNetFsMounts();

}  // namespace win32_files

// Here, for every file of the backend waits through it.
template <class Attempt>
bool Win32FileSystem::Retrying(Win32Call call, Attempt attempt) {
    // About two seconds in all, in pauses that grow and are spread at random,
    // so that two runs waiting on each other do not keep meeting.
    constexpr uint32_t kBudget = 2000;
    uint32_t waited = 0;
    uint32_t pause = 10;
    std::minstd_rand jitter(GetTickCount() ^ GetCurrentThreadId());
    for (;;) {
        Win32Refusal refusal = InjectedRefusal(call);
        if (refusal.error == 0 && attempt()) return true;
        if (refusal.error == 0) refusal = win32_files::LastRefusal();
        bool brief = win32_files::IsBrief(call, refusal);
        if (!brief || waited >= kBudget) {
            // A deletion still pending is another program's handle kept open on
            // the file, and is told as the sharing violation it amounts to.
            bool pending = refusal.error == ERROR_ACCESS_DENIED &&
                           refusal.status == win32_files::kStatusDeletePending;
            SetLastError(pending ? ERROR_SHARING_VIOLATION : refusal.error);
            return false;
        }
        uint32_t wait = pause / 2 + static_cast<uint32_t>(jitter() % (pause / 2 + 1));
        Pause(wait);
        waited += wait;
        pause = std::min<uint32_t>(pause * 2, 400);
    }
}
