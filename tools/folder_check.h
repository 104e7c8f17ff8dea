#pragma once

#include <string>

#include "convert/files/path_text.h"

// Why `path` cannot be walked as a folder, in the system's own words where
// it gives them: "not a folder" for anything else that is there, else such
// as "No such file or directory" or "Permission denied".
std::string WhyNotAFolder(const PathText& path);

// Whether `path` names the system's root ("/", by whatever route) or, on
// Windows, a drive's root such as "C:\".
bool IsSystemRoot(const PathText& path);

// The system's own words for the failure of the call this thread made last.
std::string LastSystemReason();
