// The re-entrant lock that serialises a wrapping driver object's operations:
// a critical section on Windows, a recursive mutex elsewhere. A thread that
// holds it may take it again.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <mutex>
#endif

namespace winfmp::platform {

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Lock();
    void Unlock();

private:
#if defined(_WIN32)
    // Storage for a CRITICAL_SECTION (24 bytes on 32-bit, 40 on 64-bit
    // Windows), kept opaque so that windows.h stays inside this layer.
    alignas(void*) unsigned char storage_[6 * sizeof(void*) + 16];
#else
    std::recursive_mutex mutex_;
#endif
};

class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
    ~LockGuard() { lock_.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

}  // namespace winfmp::platform
