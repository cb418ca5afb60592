// A failure of the file mode, with the one-line message the user sees.
#pragma once

#include <stdexcept>
#include <string>

class MediaError : public std::runtime_error {
public:
    explicit MediaError(const std::string& message) : std::runtime_error(message) {}
};
