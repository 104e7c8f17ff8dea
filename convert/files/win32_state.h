#pragma once

// What the Win32 backend keeps of a folder, a question file, its listing and
// its temporary file besides what both backends share.

#include <memory>

#include "convert/files/file_facts.h"
#include "convert/files/path_text.h"

struct Win32FolderState {
    // The folder's full path, as it was listed: Win32 opens nothing relative
    // to an open folder.
    PathText path;
    // Under Wine: the path, links resolved, of the folder chosen, found once
    // as it is opened and shared by every folder below it; within it alone a
    // Unix link's target is converted.
    std::shared_ptr<const PathText> chosenFinal;

    // A link's target's folder has a path but no handle of its own.
    bool KnownByPath() const { return !path.empty(); }
};

struct Win32SourceState {};

struct Win32ListedState {
    // The file's facts, where the listing gave them for a plain file: then
    // opening it need not ask again.
    bool factsListed = false;
    FileFacts facts;

    // Never told: under Wine a Unix link is listed as the file it leads to.
    bool ListedAsRegularFile() const { return false; }
};

struct Win32TemporaryState {
    // Under Wine on smbnetfs: a folder's handle through which the file is
    // renamed once it is closed, and the path of that folder.
    FileHandle standIn = kNoHandle;
    PathText standInPath;
};
