#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/files/file_facts.h"
#include "convert/files/native_state.h"
#include "convert/files/path_text.h"
#include "convert/text/byte_buffer.h"

// An open folder. Every later step inside it is made relative to it, so that
// a link swapped in at one of its names during the run redirects nothing.
// What the backend keeps of it besides is its FolderState (native_state.h).
struct FolderHandle : FolderState {
    FileHandle handle = kNoHandle;  // POSIX: a descriptor of the folder itself
    FileIdentity identity;

    // Whether a backend reached it, open or known by its path alone (a Win32
    // link's target's folder), unlike FolderHandle(): then it is to be closed.
    bool Reached() const { return handle != kNoHandle || KnownByPath(); }
};

// A course folder on the way to a question file, as the walk opened it, and
// the name the walk entered it by (none for the folder walked).
struct CourseFolder {
    std::shared_ptr<const FolderHandle> folder;
    PathText name;
};

// The course folders on the way to a question file: the folder walked
// first, the file's own folder last.
using CourseFolders = std::vector<CourseFolder>;

// Whether a folder's listing keeps the names of its files, for a look for
// one of them that need not ask the system again.
enum class FileNames { Ignored, Kept };

// A subfolder as its folder's listing gave it.
struct FolderEntry {
    PathText name;
    bool viaLink = false;   // a link (or junction) to a folder, not a folder itself
    FileIdentity identity;  // where the listing gives it (Win32); else unknown
};

// A file as its folder's listing gave it.
struct ListedName {
    PathText name;
    // Listed as a file that is no link (POSIX d_type; Win32 no reparse
    // point): then it is a file, and not a name that may lead nowhere.
    bool plainFile = false;
};

// What a folder's listing says of one file in it and of its temporary file,
// and where asked of every file in it; what the backend learns of the file
// besides is its ListedState.
struct ListedFile : ListedState {
    bool seen = false;
    PathText nameAsListed;  // as the folder spells it (Windows matches any case)
    bool temporarySeen = false;
    // Every file the folder lists (this one too, but no subfolder), each as
    // listed, when the listing was asked to keep them: then no file need be
    // looked for there by name.
    bool namesKept = false;
    std::vector<ListedName> names;
};

// What a folder's listing gave: its subfolders, and what it says of the file
// it was asked about.
struct FolderListing {
    std::vector<FolderEntry> subfolders;
    ListedFile file;
};

// A question file open for reading, and the folder it really lies in, which
// for a link to a file is its target's folder; what the backend learns of it
// besides is its SourceState.
struct SourceFile : SourceState {
    FileHandle handle = kNoHandle;
    // Of a link's target, its identity is known where the backend learns it
    // cheaply (POSIX); Win32 leaves it unknown.
    FolderHandle home;
    // `home` was opened for this file and is closed with it: so for every
    // link's target, and only for one.
    bool ownsHome = false;
    PathText name;  // its name in `home`
    FileFacts facts;
};

// Held: another program kept the file from us for longer than is worth waiting.
// LinkToOthersFile: a link, or a link along the way, whose owner does not own
// what it leads to. LinkNotKept: a link the backend can tell from its target
// but cannot follow safely (a Unix link under Wine that leads out of the
// chosen folder), so that replacing it would make it a file.
enum class OpenStatus {
    Opened,
    Absent,
    IsFolder,
    NotRegular,
    LinkToOthersFile,
    LinkNotKept,
    Held,
    Refused
};

// Whether the running user may put a new version in place of a file.
// Changed: the file open is not the one its folder's listing described.
enum class ReplaceAccess {
    Allowed,
    NoWritePermission,
    ReadOnlyFileSystem,
    FileImmutable,
    FolderForbids,
    Changed,
};

// ReadOnlyFileSystem: where only the creation can tell (Win32).
// HeldByAnotherProgram: a leftover that another program keeps open (Win32).
enum class TemporaryStatus {
    Created,
    HeldByAnotherRun,
    HeldByAnotherProgram,
    ReadOnlyFileSystem,
    Failed
};

// The temporary file being made beside a question file, as its creation
// found it, so that no later step asks again; the backend's own of it is its
// TemporaryState.
struct TemporaryFile : TemporaryState {
    FileHandle handle = kNoHandle;
    PathText name;  // in the question file's home folder
    FileIdentity identity;
};

enum class KeepStatus { Kept, OwnedByAnotherUser, Failed };

// How a backup's copy was put at its name, so that it can be kept or taken back.
enum class CopyPlacing : uint8_t {
    Fresh,      // no backup was there
    Exchanged,  // in one step, the backup there before now at the copy's temporary name
    Parked,     // the backup there before renamed aside first, where nothing exchanges
};

// A backup's copy put at its name, and the backup it displaced. Both are held
// until the copy is kept or taken back, so that no other run takes either for
// a leftover meanwhile.
struct BackupCopy {
    FileHandle handle = kNoHandle;
    FileIdentity identity;
    CopyPlacing placing = CopyPlacing::Fresh;
    FileHandle previous = kNoHandle;  // where it is a file that could be opened
    FileIdentity previousIdentity;
};

enum class CopyStatus { Stored, HeldByAnotherRun, Failed };

// What a folder holds at a name: a file of that name, one only in another
// case (where the system tells names apart by case), or none.
enum class NameFound { Exact, OtherCase, Absent };

// TakenByAnotherRun: the temporary file was removed by another run, which
// took it for a leftover before it was locked.
enum class ReplaceStatus { Replaced, Changed, Held, TakenByAnotherRun, Failed };

// The few file-system calls the conversion makes, one backend per platform.
// Every call reports failure by its result; none throws. The memory that
// holds a question file's bytes comes through it too, so that a test can make
// any one of these fail.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Where the bytes of question files are held: the process's heap.
    virtual MemorySource& Memory() { return SystemMemory(); }

    // The chosen folder, by its path; false when it is not a folder that can be opened.
    virtual bool OpenFolder(const PathText& path, FolderHandle& folder) = 0;
    // A subfolder of an open folder. A link is followed only where the listing showed one.
    virtual bool OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry,
                               FolderHandle& folder) = 0;
    virtual void CloseFolder(FolderHandle& folder) = 0;
    // The subfolders of `folder`, links to folders included, in the order the
    // file system lists them, without "." and ".."; whether `fileName` and
    // its temporary file are among its entries; and where asked, the names
    // of all its files.
    virtual bool ListFolder(const FolderHandle& folder, const PathText& fileName, FileNames names,
                            FolderListing& listing) = 0;

    // Opens `name` in `folder` for reading, never waiting on a special file
    // (POSIX: never opening one, not even one put in place after the
    // listing, where /proc is mounted); other programs may read it meanwhile
    // (Win32: but not write it). A link is resolved to the file it leads to,
    // whose folder becomes `file.home` (POSIX: only where each link along the
    // way has the owner of what it points to).
    // `listed`, what the folder's listing said of it just before, may spare
    // asking again.
    virtual OpenStatus OpenForReading(const FolderHandle& folder, const PathText& name,
                                      SourceFile& file, const ListedFile* listed = nullptr) = 0;
    // Reads up to `capacity` bytes; `count` 0 means the end of the file.
    virtual bool Read(FileHandle handle, char* into, size_t capacity, size_t& count) = 0;
    // The file has been read. Win32 closes its handle, for Windows cannot
    // replace a file that is open; POSIX keeps it, to lock the version read
    // while it is replaced. Its home folder stays open.
    virtual void EndReading(SourceFile& file) = 0;
    // Closes a file's handle, if still open, and, when it owns it, its home folder.
    virtual void CloseSource(SourceFile& file) = 0;

    // Whether `file`, still open, may be replaced by the running user; it
    // completes the facts that the listing could not give.
    virtual ReplaceAccess CheckReplaceable(SourceFile& file) = 0;

    // Creates the temporary file beside `file`, held so that no other run
    // takes it for a leftover; one left by a run that was cut short goes first.
    virtual TemporaryStatus CreateTemporary(const SourceFile& file, TemporaryFile& temporary) = 0;
    virtual bool Write(FileHandle temporary, const char* bytes, size_t count) = 0;
    // Learns of any write error the system has held back, before the bytes count.
    virtual bool FinishWriting(const TemporaryFile& temporary) = 0;
    // Gives the temporary file what `file` had: owner and group, mode or
    // attributes, access lists, extended attributes, creation time.
    virtual KeepStatus KeepMetadata(const SourceFile& file, const TemporaryFile& temporary) = 0;
    // Puts the temporary file in place of `file` in one atomic step, unless
    // `file` is no longer the version that was read; an edit made meanwhile
    // stays in place. Closes `temporary` when it returns Replaced; otherwise
    // it is still to be discarded, unless its handle was closed on the way
    // (then kNoHandle, and nothing of it left to discard).
    virtual ReplaceStatus ReplaceWithTemporary(const SourceFile& file,
                                               TemporaryFile& temporary) = 0;
    // Removes the temporary file, if it is still the one made, and closes it.
    virtual void DiscardTemporary(const SourceFile& file, const TemporaryFile& temporary) = 0;
    // Removes the temporary file of `name` in `folder` left by a run that was
    // cut short, unless a live run holds it.
    virtual void RemoveLeftover(const FolderHandle& folder, const PathText& name) = 0;

    // The backup of a question file, in a folder tree of its own whose
    // folders stand for the course's.
    // Opens the subfolder `name` of `parent`, made first where it is missing
    // and then given what a restore needs of `like`, the course folder it
    // stands for (KeepFolderFacts); `made` tells whether this call made it.
    // A `like` never opened, FolderHandle(), stands for none: the folder is
    // made as mkdir makes one (--backup DIR and its parents).
    // One made meanwhile (by another worker) is opened as found. A link at
    // that name is not followed.
    virtual bool OpenOrMakeFolder(const FolderHandle& parent, const PathText& name,
                                  const FolderHandle& like, FolderHandle& folder, bool& made) = 0;
    // Whether an entry of `folder` is spelled exactly `name`: a file system
    // that takes names in any case for one (FAT, exFAT, Windows) may have
    // opened another spelling's for it.
    virtual bool SpellsName(const FolderHandle& folder, const PathText& name) = 0;
    // Gives `folder`, made for backups, the owner and group of `like` where
    // the running user may give them, and its mode and access lists (POSIX),
    // or its attributes and access list (Win32).
    virtual bool KeepFolderFacts(const FolderHandle& like, const FolderHandle& folder) = 0;
    // Gives `folder` the time of the last change of `like`'s entries, after
    // a backup stored in it made the time the run's (POSIX; Win32 keeps none).
    virtual void KeepFolderTime(const FolderHandle& like, const FolderHandle& folder) = 0;
    // Clears what runs cut short left beside the backup `name` in `folder`,
    // unless a live run holds it: the copies they were writing, and a backup
    // they had moved aside, which goes back to its name where that is free.
    virtual void ClearCopyLeftovers(const FolderHandle& folder, const PathText& name) = 0;
    // Stores `count` bytes as the backup `name` in `folder`, with what a
    // restore needs of `file` (its owner and group where the running user
    // may give them, its mode with the special bits, access lists, extended
    // attributes or streams, and times), written whole under its temporary
    // name (flushed where asked) and put in place; the backup there before
    // is held aside until KeepCopy or TakeBackCopy. HeldByAnotherRun:
    // another run is storing a backup at that name. On failure nothing new
    // is left and the backup there before is where it was.
    virtual CopyStatus StoreCopy(const FolderHandle& folder, const PathText& name,
                                 const SourceFile& file, const char* bytes, size_t count,
                                 BackupCopy& copy) = 0;
    // The file the copy stands for was replaced: the backup it displaced
    // goes. False where it could not, which leaves it to the next run.
    virtual bool KeepCopy(const FolderHandle& folder, const PathText& name, BackupCopy& copy) = 0;
    // The file was not replaced: the backup the copy displaced goes back to
    // its name, or, where there was none, the copy goes.
    virtual bool TakeBackCopy(const FolderHandle& folder, const PathText& name,
                              BackupCopy& copy) = 0;
    // Lets go of the copy and of the backup it displaced, once kept or taken back.
    virtual void CloseCopy(BackupCopy& copy) = 0;

    // Whether `folder` holds a file, not a folder, named `name` (a link is
    // followed); where it holds one only in another case (A to Z), `found`
    // is its name as listed. Windows matches any case: a file there is found
    // as named. `listed`, of a listing that kept the names of the folder's
    // files, spares asking the system but for a link.
    virtual NameFound FindFile(const FolderHandle& folder, const PathText& name,
                               const ListedFile* listed, PathText& found) = 0;
    // The folder that holds `folder`, for telling whether one folder lies
    // inside another: POSIX by "..", through the descriptor; Win32 by the path
    // of what `folder` is open on, links resolved. A root gives itself.
    virtual bool OpenParent(const FolderHandle& folder, FolderHandle& parent) = 0;
    // Keeps `folder` from being renamed or replaced for as long as it is
    // open, where later calls inside it go by its path (Win32: it is opened
    // again without sharing deletion). POSIX calls go by the descriptor,
    // which no rename moves: nothing to do there.
    virtual bool KeepInPlace(FolderHandle& folder) = 0;

    // Whether the call of this thread that failed last failed for want of the
    // process's descriptors or memory: then several jobs at once, not the
    // file or folder, may be to blame. Asked at once after the failed call.
    virtual bool LastFailureWasExhaustion() const = 0;
};

// The name of a question file's temporary file beside it.
inline PathText TemporaryName(const PathText& name) { return AppendToPath(name, "_temp"); }

// The name a backup there before is moved aside to while a new one is put
// in place, where the file system cannot exchange two names.
inline PathText ParkedBackupName(const PathText& name) { return AppendToPath(name, "_prev"); }

// Whether `entry` is the name under which version 1.0.0.1 wrote a copy beside
// `name`: its temporary name and 16 hexadecimal digits.
inline bool IsSaltedCopyName(const PathText& entry, const PathText& name) {
    PathText temporary = TemporaryName(name);
    constexpr size_t kDigits = 16;
    if (entry.size() != temporary.size() + kDigits ||
        entry.compare(0, temporary.size(), temporary) != 0) {
        return false;
    }
    for (size_t at = temporary.size(); at < entry.size(); ++at) {
        auto c = entry[at];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}
