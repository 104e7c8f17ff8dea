#pragma once

// The plain walk of the benchmark's own programs: every folder below a root,
// depth first, calling `visit` with each subfolder's question file.

#include <dirent.h>

#include <string>
#include <vector>

template <class Visit>
void ForEachQuestionFile(const std::string& folder, Visit& visit) {
    std::vector<std::string> subfolders;
    if (DIR* stream = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(stream)) {
            std::string name = entry->d_name;
            if (entry->d_type == DT_DIR && name != "." && name != "..") subfolders.push_back(name);
        }
        closedir(stream);
    }
    for (const std::string& name : subfolders) {
        std::string sub = folder + "/" + name;
        visit(sub + "/question.xml");
        ForEachQuestionFile(sub, visit);
    }
}
