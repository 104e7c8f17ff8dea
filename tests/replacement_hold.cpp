// Preloaded into the native question-convert by the tests, so that a run
// meets what they do at a moment made certain, not timed: the first exchange
// of a temporary file (VELMORA_HOLD_AT=exchange), or the first removal of one
// after it (=removal), for the Windows tests' run of the other build; the
// making of --backup's folder, before any FOLDER is walked (=backup-folder).
// The run waits there until the test releases it. VELMORA_HOLD_DIR gets a
// file "held" when the run waits, and is given "release" by the test.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> exchanged{false};
std::atomic<bool> heldOnce{false};

bool IsTemporaryName(const char* name) {
    size_t length = std::strlen(name);
    return length >= 5 && std::strcmp(name + length - 5, "_temp") == 0;
}

void HoldIfAt(const char* moment) {
    const char* at = std::getenv("VELMORA_HOLD_AT");
    const char* dir = std::getenv("VELMORA_HOLD_DIR");
    if (at == nullptr || dir == nullptr || std::strcmp(at, moment) != 0) return;
    if (heldOnce.exchange(true)) return;
    std::string held = std::string(dir) + "/held";
    std::string release = std::string(dir) + "/release";
    close(open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    for (int waited = 0; waited < 60000 && access(release.c_str(), F_OK) != 0; waited += 5) {
        usleep(5000);
    }
}

}  // namespace

extern "C" int renameat2(int from, const char* oldName, int to, const char* newName,
                         unsigned int flags) {
    using Call = int (*)(int, const char*, int, const char*, unsigned int);
    static Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "renameat2"));
    bool exchange = IsTemporaryName(oldName) && !exchanged.load();
    if (exchange) HoldIfAt("exchange");
    int result = real(from, oldName, to, newName, flags);
    if (exchange && result == 0) exchanged = true;
    return result;
}

extern "C" int unlinkat(int folder, const char* name, int flags) {
    using Call = int (*)(int, const char*, int);
    static Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "unlinkat"));
    if (exchanged.load() && IsTemporaryName(name)) HoldIfAt("removal");
    return real(folder, name, flags);
}

extern "C" int mkdir(const char* path, mode_t mode) {
    using Call = int (*)(const char*, mode_t);
    static Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "mkdir"));
    HoldIfAt("backup-folder");
    return real(path, mode);
}

extern "C" int mkdirat(int folder, const char* path, mode_t mode) {
    using Call = int (*)(int, const char*, mode_t);
    static Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "mkdirat"));
    HoldIfAt("backup-folder");
    return real(folder, path, mode);
}
