#pragma once

#include <memory>
#include <string>
#include <vector>

#include "convert/files/backup_folder.h"
#include "convert/files/file_system.h"
#include "convert/files/path_text.h"

// Opens --backup `dir` for the walks of `folders` (as given), made with its
// parents as mkdir -p makes them when `make`. DIR is opened once: what is
// checked is what was opened, and every backup goes through it. Gives why
// DIR may not keep the backups, empty when it may: it is a FOLDER, lies
// inside one or holds one, by whatever route links and ".." take; or the
// backups of two FOLDERs would mix; or it cannot be made. `backup` is then
// DIR, which the walks store into and keep out of; none where nothing is
// made and DIR is not there yet.
std::string PrepareBackupFolder(FileSystem& fs, const PathText& dir,
                                const std::vector<PathText>& folders, bool make,
                                std::unique_ptr<BackupFolder>& backup);

// The first level under DIR for the backups of `folder` when several FOLDERs
// are walked: its last name, ".." and "." taken as they read; empty for a root.
PathText FirstLevelName(const PathText& folder);

// Whether two names of the first level name one folder (on Windows, whatever their case).
bool IsSameFirstLevel(const PathText& one, const PathText& other);
