#include "setup/check.h"

namespace winfmp::setup {

// Loading a Windows library takes Windows (or Wine): winfmp-setup.exe there.
CheckReport Check(const std::string&, const CheckOptions&) {
    CheckReport report;
    report.lines.push_back({false, "check loads WinFMP.dll and needs Windows or Wine: run winfmp-setup.exe check"});
    return report;
}

}  // namespace winfmp::setup
