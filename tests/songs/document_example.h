// The song language document's "complete small example", as a reader copies
// it: the indented block that starts with its #title line, unindented.
#pragma once

#include <string>

namespace winfmp::test {

inline std::string DocumentExample(const std::string& markdown) {
    const size_t start = markdown.find("    #title   Small example");
    if (start == std::string::npos) return {};
    std::string example;
    for (size_t at = start; at < markdown.size();) {
        const size_t end = markdown.find('\n', at);
        const std::string line = markdown.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.rfind("    ", 0) != 0) break;
        example += line.size() >= 4 ? line.substr(4) : line;
        example += '\n';
        at = end == std::string::npos ? markdown.size() : end + 1;
    }
    return example;
}

}  // namespace winfmp::test
