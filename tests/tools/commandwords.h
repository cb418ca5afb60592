// A command line written as one string, split at white space into the
// words a shell would pass (no quoting): the option parser tests' input.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}
