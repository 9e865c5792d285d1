/*
 * Forwards to std::recursive_mutex: each Lock needs its own Unlock on the same thread.
 */
#include "platform/lock.h"

namespace winfmp::platform {

RecursiveLock::RecursiveLock() = default;
RecursiveLock::~RecursiveLock() = default;

void RecursiveLock::Lock() { mutex_.lock(); }

void RecursiveLock::Unlock() { mutex_.unlock(); }

}  // namespace winfmp::platform
