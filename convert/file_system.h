#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_buffer.h"
#include "path_text.h"

// An open file of a FileSystem: a POSIX descriptor or a Win32 handle.
using FileHandle = std::intptr_t;

// What opening a file for reading found.
enum class OpenStatus { Opened, Absent, IsFolder, Refused };

// What the conversion needs to know of a file it reads.
struct FileFacts {
    uint64_t size = 0;
    bool readOnly = false;
    uint32_t attributes = 0;  // Windows file attributes, or the POSIX mode bits
};

// The same physical folder, whatever route led to it.
struct FolderIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FolderIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
};

// The few file-system calls the conversion makes, one backend per platform.
// Every call reports failure by its result; none throws. The memory that
// holds a question file's bytes comes through it too, so that a test can make
// any one of these fail.
class FileSystem : public MemorySource {
  public:
    virtual ~FileSystem() = default;

    // The identity of `folder` and the names of its subfolders, links to
    // folders included, in the order the file system lists them, without "."
    // and "..".
    virtual bool ListSubfolders(const PathText& folder, FolderIdentity& identity,
                                std::vector<PathText>& names) = 0;
    // False when `folder` is not a folder that can be reached.
    virtual bool IdentifyFolder(const PathText& folder, FolderIdentity& identity) = 0;

    // Opens for reading; other programs may read the file meanwhile, but not write it.
    virtual OpenStatus OpenForReading(const PathText& file, FileHandle& handle,
                                      FileFacts& facts) = 0;
    // Reads up to `capacity` bytes; `count` 0 means the end of the file.
    virtual bool Read(FileHandle handle, char* into, size_t capacity, size_t& count) = 0;
    // Creates a file that did not exist, for writing, with as much of the
    // attributes or mode in `facts` as its creation can give it.
    virtual bool CreateForWriting(const PathText& file, const FileFacts& facts,
                                  FileHandle& handle) = 0;
    virtual bool Write(FileHandle handle, const char* bytes, size_t count) = 0;
    virtual bool Close(FileHandle handle) = 0;

    // Gives `file`, made by CreateForWriting with `facts`, the rest of those
    // attributes (Windows) or that mode (POSIX).
    virtual bool ApplyAttributes(const PathText& file, const FileFacts& facts) = 0;
    // Replaces `to` with `from` in one atomic step.
    virtual bool Replace(const PathText& from, const PathText& to) = 0;
    // Removes a file; true also when there was none.
    virtual bool Remove(const PathText& file) = 0;
};
