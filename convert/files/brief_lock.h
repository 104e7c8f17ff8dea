#pragma once

#include <mutex>

// Tells the processor this thread only waits, so that the other of its pair runs on.
inline void PauseBriefly() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// For a lock held a few instructions at a time by many threads: waiting awake
// for it is cheaper than the sleep and the waking a plain lock would cost.
inline std::unique_lock<std::mutex> LockBriefly(std::mutex& mutex) {
    for (int attempt = 0; attempt < 256; ++attempt) {
        if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
        PauseBriefly();
    }
    return std::unique_lock<std::mutex>(mutex);
}
