/*
 * Finds the PCM directory list's end by scanning for an empty path, and acknowledges host events
 * by clearing one bit in a part record's field.
 */
#include "extension/host_work.h"

namespace winfmp {

const char* HostWork::pcmDirectories(int32_t i) const {
    if (i < 0 || i >= pcmDirectoryCount()) return nullptr;
    return reinterpret_cast<const char*>(base_ + host_work_layout::pcmDirectoriesOffset +
                                         host_work_layout::pcmDirectoryLength * i);
}

int32_t HostWork::pcmDirectoryCount() const {
    int32_t count = 0;
    // The bound is tested first, so a full list of 64 stops before the byte after it is read.
    while (count < host_work_layout::pcmDirectoryCount &&
           base_[host_work_layout::pcmDirectoriesOffset +
                 host_work_layout::pcmDirectoryLength * count] != 0) {
        ++count;
    }
    return count;
}

template <typename T>
void HostWork::ClearPartBits(int32_t record, host_work_layout::Field<T> field, unsigned bits) {
    // For newNote of record 3 this is 1492 + 348 * 3 + 200 = 2736; clearing 0x8000 turns 0x8005
    // into 0x0005.
    uint8_t* at = base_ + host_work_layout::PartRecordOffset(record) + field.offset;
    T value;
    std::memcpy(&value, at, sizeof value);
    value = static_cast<T>(value & ~bits);
    std::memcpy(at, &value, sizeof value);
}

void HostWork::AcknowledgeLoopPoints(int32_t record) {
    ClearPartBits(record, host_work_layout::part::modSwitches, 0x10u);
}

void HostWork::AcknowledgeNewNote(int32_t record) {
    ClearPartBits(record, host_work_layout::part::newNote, 0x8000u);
}

}  // namespace winfmp
