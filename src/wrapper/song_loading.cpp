// Song loading: the song goes to the host's load2, the song's PCM bank file
// is searched in the host's PCM directories and loaded into bank 0, and an
// extension driver is selected by letting each inspect the song.
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/file.h"
#include "wrapper/bank_name.h"
#include "wrapper/no_object.h"
#include "wrapper/wrapped_driver.h"

namespace winfmp {

namespace {

bool HostAccepted(int32_t result) { return WINFMP_LOAD_TAKEN(result); }

// The host writes a name of at most 15 characters into a 16-byte buffer; a
// larger one costs nothing and keeps a longer name inside it, and the last
// byte is forced to NUL whatever the host wrote.
constexpr size_t kDefinedNameBuffer = 260;

// A directory entry of up to its full 260 bytes, a backslash, the name and
// the NUL.
constexpr size_t kCandidatePathBuffer =
    host_work_layout::pcmDirectoryLength + 1 + kDefinedNameBuffer + 1;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One component, [begin, end), that names the parent directory: "..", and
// since Windows drops trailing dots and spaces, any run of dots and spaces
// holding two dots or more.
bool NamesParent(const char* begin, const char* end) {
    int32_t dots = 0;
    for (const char* c = begin; c < end; ++c) {
        if (*c == '.') {
            ++dots;
        } else if (*c != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

// One component whose part before the first dot, trailing spaces dropped
// (Windows drops them too), is a reserved device name: the file system
// opens the device for it in any directory, with any extension.
bool NamesDevice(const char* begin, const char* end) {
    const char* stem = begin;
    while (stem < end && *stem != '.') ++stem;
    while (stem > begin && stem[-1] == ' ') --stem;
    const auto length = stem - begin;
    auto is = [&](const char* device) {
        for (int32_t i = 0; i < 3; ++i) {
            if (Upper(begin[i]) != device[i]) return false;
        }
        return true;
    };
    if (length == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
    return length == 4 && (is("COM") || is("LPT")) && begin[3] >= '0' && begin[3] <= '9';
}

}  // namespace

bool BankNameUsable(const char* name) {
    if (name == nullptr || name[0] == '\0' || IsSeparator(name[0])) return false;
    const char* begin = name;
    for (const char* c = name;; ++c) {
        if (*c == ':') return false;
        if (*c != '\0' && !IsSeparator(*c)) continue;
        if (NamesParent(begin, c) || NamesDevice(begin, c)) return false;
        if (*c == '\0') return true;
        begin = c + 1;
    }
}

int32_t WINFMP_STDCALL WrappedDriver::load(const char* fileName) {
    platform::LockGuard guard(lock);
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    if (!platform::ReadWholeFile(fileName, bytes, size)) return kLoadFileUnreadable;
    // load2 counts bytes in a signed 32-bit value; a larger file cannot be
    // handed over and counts as unreadable.
    if (size > 0x7FFFFFFFu) return kLoadFileUnreadable;
    return LoadSongData(fileName, bytes.get(), static_cast<int32_t>(size));
}

int32_t WINFMP_STDCALL WrappedDriver::load2(const uint8_t* data, int32_t size) {
    platform::LockGuard guard(lock);
    return LoadSongData(nullptr, data, size);
}

char* WINFMP_STDCALL WrappedDriver::getmusicfilename(char* destination) {
    platform::LockGuard guard(lock);
    // No buffer to copy into: nothing is written.
    if (destination == nullptr) return destination;
    if (songFileNameSize == 0) {
        destination[0] = '\0';
    } else {
        std::memcpy(destination, songFileName.get(), songFileNameSize);
    }
    return destination;
}

int32_t WrappedDriver::LoadSongData(const char* name, const uint8_t* data, int32_t size) {
    if (!host) return kNoObjectLoadResult;
    // The name's copy is made before anything changes: without the memory
    // for it the song cannot be held as asked, and the load is refused as
    // unreadable (1) with the host and the bank untouched.
    std::unique_ptr<char[]> nameCopy;
    size_t nameSize = 0;
    if (name != nullptr) {
        nameSize = std::strlen(name) + 1;
        nameCopy.reset(new (std::nothrow) char[nameSize]);
        if (!nameCopy) return kLoadFileUnreadable;
        std::memcpy(nameCopy.get(), name, nameSize);
    }
    const int32_t result = host->load2(data, size);
    if (!HostAccepted(result)) return result;
    // Without its bank the song is still the one the host now holds and will
    // play: nothing of the previous song may act on it. Its driver is chosen,
    // bank 0 is emptied (a search that made no attempt would leave the old
    // song's samples there) so that its PCM parts are silent, and its name is
    // remembered; only the result says that the bank was missing.
    const bool bankFound = FindSongPcmBank();
    if (!bankFound) pcm.ReleaseBank(0);
    SelectExtension(data, size);
    RememberSongName(std::move(nameCopy), nameSize);
    return bankFound ? result : kLoadBankNotFound;
}

bool WrappedDriver::FindSongPcmBank() {
    char ppzName[kDefinedNameBuffer] = {};
    if (host->fgetdefinedppzfilename(reinterpret_cast<HostValue>(ppzName), 0, 0) != 0) return true;
    ppzName[kDefinedNameBuffer - 1] = '\0';
    if (ppzName[0] == '\0') return true;

    uint8_t* work = host->getworks();
    if (work == nullptr) return true;
    // A name that would leave the directories or open a device is not looked
    // up at all: for the song it is a bank that no directory holds.
    if (!BankNameUsable(ppzName)) return false;
    const HostWork view(work);
    for (int32_t i = 0; i < host_work_layout::pcmDirectoryCount; ++i) {
        // None past the list's end: the first empty entry ends the search.
        const char* directory = view.pcmDirectories(i);
        if (directory == nullptr) break;
        // An entry that fills its 260 bytes without a NUL ends there.
        const int length =
            static_cast<int>(strnlen(directory, host_work_layout::pcmDirectoryLength));
        char path[kCandidatePathBuffer];
        std::snprintf(path, sizeof path, "%.*s\\%s", length, directory, ppzName);
        const BankLoadResult loaded = pcm.LoadBank(path, 0);
        if (loaded == BankLoaded || loaded == BankAlreadyLoaded) return true;
    }
    return false;
}

void WrappedDriver::SelectExtension(const uint8_t* data, int32_t size) {
    selectedDriver = nullptr;
    detectedKind.store(0, std::memory_order_relaxed);
    const uint32_t mask = driverMask.load(std::memory_order_relaxed);
    for (SongExtension* candidate : candidates) {
        const int32_t kind = candidate->Detect(data, size);
        const auto bits = static_cast<uint32_t>(kind);
        if (kind != 0 && (bits & mask) == bits) {
            selectedDriver = candidate;
            detectedKind.store(kind, std::memory_order_relaxed);
            return;
        }
    }
}

void WrappedDriver::RememberSongName(std::unique_ptr<char[]> copy, size_t size) {
    songFileName = std::move(copy);
    songFileNameSize = songFileName ? size : 0;
}

}  // namespace winfmp
