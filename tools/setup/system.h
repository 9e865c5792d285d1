// What winfmp-setup needs of the system besides files: its arguments and its
// own folder as UTF-8, and lines written so that any folder name shows
// right. On Windows the arguments come from the wide command line and text
// goes to the console as UTF-16; everything inside is UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace winfmp::setup {

std::vector<std::string> Arguments(int argc, char** argv);
// The folder that holds the running program; empty when it cannot be told.
std::string ProgramFolder();
void PrintLine(std::FILE* stream, const std::string& line);

#ifdef _WIN32
std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const std::wstring& wide);
#endif

}  // namespace winfmp::setup
