// A dynamic library that a program loads by path, such as WinFMP.dll, with its
// exports looked up by name; unloaded when the object goes. The programs'
// own helper, so that a player needs no platform header to load the DLL.
#pragma once

#include <string>

namespace winfmp::tools {

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // A full path is used as it stands, a bare name along the loader's usual
    // search path; false when the library will not load.
    bool Open(const std::string& path);
    // Opens name in folder, a UTF-8 path, with the folder first on the
    // loader's search path while it loads, so that what the library loads by
    // bare name comes from beside it; false when it will not load, with the
    // loader's reason for SystemErrorText and SystemErrorCode (common/program.h).
    bool OpenFromFolder(const std::string& folder, const std::string& name);
    bool IsOpen() const { return module_ != nullptr; }

    // The export of that name as a function pointer of type F; null when the
    // library is not open or does not export the name.
    template <typename F>
    F Entry(const char* name) const {
        return reinterpret_cast<F>(Lookup(name));
    }

private:
    using AnyEntry = void (*)();
    AnyEntry Lookup(const char* name) const;
    void* module_ = nullptr;
};

}  // namespace winfmp::tools
