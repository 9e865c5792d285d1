/*
 * Keeps a critical section in the lock object's own raw bytes: the constructor builds it there,
 * the other methods reach it through Section, and the destructor deletes it.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

#include "platform/lock.h"

namespace winfmp::platform {

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) {
    // launder yields a valid pointer to the object that placement new created in these bytes.
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

RecursiveLock::RecursiveLock() {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_));
    static_assert(alignof(CRITICAL_SECTION) <= alignof(void*));
    InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Section(storage_)); }

void RecursiveLock::Lock() { EnterCriticalSection(Section(storage_)); }

void RecursiveLock::Unlock() { LeaveCriticalSection(Section(storage_)); }

}  // namespace winfmp::platform
