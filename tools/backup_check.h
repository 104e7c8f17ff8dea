#pragma once

#include <string>

#include "convert/files/path_text.h"

// Why `dir` may not keep the backups of a walk of `folder`: it is `folder`,
// or lies (or, once made with its parents, would lie) inside it, by whatever
// route links and ".." take; or what it would be cannot be told. Empty when
// it may.
std::string WhyNoBackupFolder(const PathText& dir, const PathText& folder);

// Makes `dir` with its parents, as mkdir -p does; the system's reason when it
// cannot. `made`: `dir` itself was made, not there before.
std::string MakeBackupFolder(const PathText& dir, bool& made);

// The first level under DIR for the backups of `folder` when several FOLDERs
// are walked: its last name, ".." and "." taken as they read; empty for a root.
PathText FirstLevelName(const PathText& folder);

// Whether two names of the first level name one folder (on Windows, whatever their case).
bool IsSameFirstLevel(const PathText& one, const PathText& other);
