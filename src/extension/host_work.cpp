#include "extension/host_work.h"

namespace winfmp {

const char* HostWork::pcmDirectories(int32_t i) const {
    if (i < 0 || i >= pcmDirectoryCount()) return nullptr;
    return reinterpret_cast<const char*>(base_ + host_work_layout::pcmDirectoriesOffset +
                                         host_work_layout::pcmDirectoryLength * i);
}

int32_t HostWork::pcmDirectoryCount() const {
    int32_t count = 0;
    while (count < host_work_layout::pcmDirectoryCount &&
           base_[host_work_layout::pcmDirectoriesOffset +
                 host_work_layout::pcmDirectoryLength * count] != 0) {
        ++count;
    }
    return count;
}

void HostWork::AcknowledgeLoopPoints(int32_t record) {
    const host_work_layout::Field<uint8_t> field = host_work_layout::part::modSwitches;
    uint8_t* at = base_ + host_work_layout::PartRecordOffset(record) + field.offset;
    uint8_t value;
    std::memcpy(&value, at, sizeof value);
    value = static_cast<uint8_t>(value & ~0x10u);
    std::memcpy(at, &value, sizeof value);
}

void HostWork::AcknowledgeNewNote(int32_t record) {
    const host_work_layout::Field<uint32_t> field = host_work_layout::part::newNote;
    uint8_t* at = base_ + host_work_layout::PartRecordOffset(record) + field.offset;
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    value &= ~0x8000u;
    std::memcpy(at, &value, sizeof value);
}

}  // namespace winfmp
