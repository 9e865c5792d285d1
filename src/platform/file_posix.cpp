#include <sys/stat.h>

#include "platform/file.h"

namespace winfmp::platform {

bool FileSize(const char* path, int64_t& size) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

}  // namespace winfmp::platform
