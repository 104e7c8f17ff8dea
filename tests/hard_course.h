#pragma once

#include <map>
#include <string>

#include "test_tree.h"

// A generated course with the hard cases of a walk: links to folders, a
// cycle, a folder reached twice, several routes to one file, files passed
// over, and a leftover temporary file. `linksToOneFile`: with the two links
// that are the other routes to that file. `questions`: the generated
// question folders beside those.
void MakeHardCourse(const fs::path& root, bool linksToOneFile = true, int questions = 400);

// A copy of the tree that keeps what it holds: links, hard links, FIFOs, modes.
void CopyTree(const fs::path& from, const fs::path& to);

// Every entry below `root`: its kind, and its bytes or link target.
std::map<std::string, std::string> Snapshot(const fs::path& root);
