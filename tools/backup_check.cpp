#include "tools/backup_check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tools/folder_check.h"

namespace {

constexpr const char* kInside = "lies inside the folder walked";
constexpr const char* kIsFolder = "is the folder walked";
constexpr const char* kHolds = "holds the folder walked";

// Deeper than any path the systems take: a climb that goes on is no climb.
constexpr size_t kMostLevels = 4096;

// Identities the system did not give tell nothing.
bool IsSameFolder(const FileIdentity& one, const FileIdentity& other) {
    return one.known() && one == other;
}

// A folder of the file system, closed with this.
class OpenedFolder {
  public:
    explicit OpenedFolder(FileSystem& fs) : fs_(fs) {}
    ~OpenedFolder() { fs_.CloseFolder(folder_); }
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;

    FolderHandle& get() { return folder_; }
    const FolderHandle& get() const { return folder_; }
    void Reset(const FolderHandle& folder) {
        fs_.CloseFolder(folder_);
        folder_ = folder;
    }
    FolderHandle Release() { return std::exchange(folder_, FolderHandle()); }

  private:
    FileSystem& fs_;
    FolderHandle folder_;
};

// DIR as far as it is there: the deepest folder of its path that is, the
// folders still to be made below it, and the identities of those above it.
struct Place {
    explicit Place(FileSystem& fs) : folder(fs) {}
    OpenedFolder folder;
    size_t toMake = 0;
    std::vector<FileIdentity> above;
    // DIR itself was made by this run, not there before.
    bool made = false;
};

// The length of the root that begins `path` ("/", "C:\", "\\server\share\"),
// which names no folder to be made.
size_t RootLength(const PathText& path) {
#ifdef _WIN32
    // Past the `count`th separator from `from` on, or the end.
    auto past = [&](size_t from, int count) {
        for (size_t at = from; at < path.size(); ++at) {
            if (IsPathSeparator(path[at]) && --count == 0) return at + 1;
        }
        return path.size();
    };
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return past(8, 2);
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
        return path.size() > 5 && path[5] == L':' ? std::min<size_t>(path.size(), 7) : past(4, 1);
    }
    if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) return past(2, 2);
    if (path.size() >= 2 && path[1] == L':')
        return path.size() > 2 && IsPathSeparator(path[2]) ? 3 : 2;
#endif
    return !path.empty() && IsPathSeparator(path[0]) ? 1 : 0;
}

// Opens the longest beginning of `dir` that opens as a folder, read as the
// system reads a path (on Windows, ".." by the letter); `rest` gets the
// names after it.
bool OpenLongestBeginning(FileSystem& fs, const PathText& dir, OpenedFolder& at,
                          std::vector<PathText>& rest) {
    const size_t root = RootLength(dir);
    PathText head = dir;
    for (;;) {
        FolderHandle opened;
        if (fs.OpenFolder(head.empty() ? PathFromUtf8(".") : head, opened)) {
            at.Reset(opened);
            std::reverse(rest.begin(), rest.end());
            return true;
        }
        size_t end = head.size();
        while (end > root && IsPathSeparator(head[end - 1])) --end;
        if (end <= root) return false;
        size_t start = end;
        while (start > root && !IsPathSeparator(head[start - 1])) --start;
        rest.push_back(head.substr(start, end - start));
        while (start > root && IsPathSeparator(head[start - 1])) --start;
        head.erase(start);
    }
}

// Whether `name` is an entry of `folder` at all.
bool HoldsEntry(FileSystem& fs, const FolderHandle& folder, const PathText& name) {
    FolderListing listing;
    return fs.ListFolder(folder, name, FileNames::Ignored, listing) && listing.file.seen;
}

// Goes down `rest` from `at` as mkdir -p does: links followed in what is
// there, ".." the parent of the folder reached. With `make`, each folder
// missing is made, and `made` gets it; without, they are counted in
// `toMake`. False, with the system's reason, where the way is blocked.
bool GoDown(FileSystem& fs, const std::vector<PathText>& rest, bool make, OpenedFolder& at,
            size_t& toMake, std::vector<FileIdentity>& made, std::string& why) {
    for (const PathText& name : rest) {
        if (name.empty() || name == PathFromUtf8(".")) continue;
        bool up = name == PathFromUtf8("..");
        if (toMake > 0) {
            toMake = up ? toMake - 1 : toMake + 1;
            continue;
        }
        FolderHandle next;
        bool opened =
            up ? fs.OpenParent(at.get(), next)
               : fs.OpenSubfolder(at.get(), FolderEntry{name, true, FileIdentity()}, next);
        bool madeHere = false;
        // No course folder to stand for: the system's defaults, as mkdir gives them.
        if (!opened && !up && make) {
            opened = fs.OpenOrMakeFolder(at.get(), name, FolderHandle(), next, madeHere);
        }
        if (madeHere) made.push_back(next.identity);
        if (opened) {
            at.Reset(next);
            continue;
        }
        why = LastSystemReason();
        // Nothing made, a name that is there but no folder blocks the way all the same.
        if (make || up || HoldsEntry(fs, at.get(), name)) return false;
        toMake = 1;
    }
    return true;
}

// The identities of the folders above `folder`, up to the system's root.
bool IdentitiesAbove(FileSystem& fs, const FolderHandle& folder, std::vector<FileIdentity>& above) {
    OpenedFolder at(fs);
    const FolderHandle* here = &folder;
    for (size_t level = 0; level < kMostLevels; ++level) {
        FolderHandle parent;
        if (!fs.OpenParent(*here, parent)) return false;
        if (parent.identity == here->identity) {
            fs.CloseFolder(parent);
            return true;
        }
        above.push_back(parent.identity);
        at.Reset(parent);
        here = &at.get();
    }
    return false;
}

// Opens DIR into `place`, making what is missing when `make`; the reason
// when it cannot.
std::string OpenPlace(FileSystem& fs, const PathText& dir, bool make, Place& place) {
    std::vector<PathText> rest;
    std::vector<FileIdentity> made;
    place.toMake = 0;
    place.above.clear();
    if (!OpenLongestBeginning(fs, dir, place.folder, rest)) return LastSystemReason();
    std::string why;
    if (!GoDown(fs, rest, make, place.folder, place.toMake, made, why)) return why;
    const FileIdentity& reached = place.folder.get().identity;
    place.made = reached.known() && std::find(made.begin(), made.end(), reached) != made.end();
    if (!IdentitiesAbove(fs, place.folder.get(), place.above)) return LastSystemReason();
    return std::string();
}

// Why `place` may not keep the backups of a walk of `folder`, open.
std::string WhyNotFor(FileSystem& fs, const Place& place, const FolderHandle& folder) {
    const FileIdentity& dir = place.folder.get().identity;
    if (IsSameFolder(folder.identity, dir)) return place.toMake > 0 ? kInside : kIsFolder;
    for (const FileIdentity& above : place.above) {
        if (IsSameFolder(folder.identity, above)) return kInside;
    }
    // A backup stored there would land in the folder walked, or over its own question file.
    if (place.toMake > 0) return std::string();
    std::vector<FileIdentity> aboveFolder;
    if (!IdentitiesAbove(fs, folder, aboveFolder)) return LastSystemReason();
    for (const FileIdentity& above : aboveFolder) {
        if (IsSameFolder(above, dir)) return kHolds;
    }
    return std::string();
}

// Why `place` may not keep the backups of the walks of `folders`; the
// identities of those that are folders go to `walked`.
std::string WhyNotForAny(FileSystem& fs, const Place& place, const std::vector<PathText>& folders,
                         std::vector<FileIdentity>& walked) {
    walked.clear();
    std::vector<PathText> names;
    for (const PathText& given : folders) {
        std::string why;
        FolderHandle opened;
        // One that is no folder is refused in its turn.
        if (fs.OpenFolder(given, opened)) {
            walked.push_back(opened.identity);
            why = WhyNotFor(fs, place, opened);
            fs.CloseFolder(opened);
        }
        if (why.empty() && folders.size() > 1) {
            PathText name = FirstLevelName(given);
            bool named = std::any_of(names.begin(), names.end(), [&](const PathText& other) {
                return IsSameFirstLevel(name, other);
            });
            if (name.empty()) why = "a FOLDER without a name has no folder of backups";
            if (named) why = "two FOLDERs named the same would share one";
            names.push_back(name);
        }
        if (!why.empty()) return why + " (" + PathForReport(given) + ")";
    }
    return std::string();
}

}  // namespace

std::string PrepareBackupFolder(FileSystem& fs, const PathText& dir,
                                const std::vector<PathText>& folders, bool make,
                                std::unique_ptr<BackupFolder>& backup) {
    Place place(fs);
    std::vector<FileIdentity> walked;
    // Checked before anything is made.
    std::string why = OpenPlace(fs, dir, false, place);
    if (why.empty()) why = WhyNotForAny(fs, place, folders, walked);
    // Made, then checked again as made: another user may have put a link
    // where a folder was missing.
    if (why.empty() && make && place.toMake > 0) {
        why = OpenPlace(fs, dir, true, place);
        if (why.empty()) why = WhyNotForAny(fs, place, folders, walked);
    }
    if (!why.empty() || place.toMake > 0) return why;
    if (make && !fs.KeepInPlace(place.folder.get())) return LastSystemReason();
    backup = std::make_unique<BackupFolder>(fs, place.folder.Release(), std::move(place.above),
                                            place.made);
    for (const FileIdentity& folder : walked) backup->AddWalked(folder);
    return std::string();
}

PathText FirstLevelName(const PathText& folder) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(folder), error);
    if (error) full = std::filesystem::path(folder);
    full = full.lexically_normal();
    if (!full.has_filename()) full = full.parent_path();
    PathText name = full.filename().native();
    return name == PathFromUtf8(".") || name == PathFromUtf8("..") ? PathText() : name;
}

bool IsSameFirstLevel(const PathText& one, const PathText& other) {
#ifdef _WIN32
    return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
#else
    return one == other;
#endif
}
