// A failure of the file mode, with the one-line message the user sees.
#pragma once

#include <stdexcept>
#include <string>

class MediaError : public std::runtime_error {
public:
    explicit MediaError(const std::string& message) : std::runtime_error(message) {}
};

// A failure of the command line found only once the input is open (--crop
// margins against the frame size): exit status 2 like other usage errors.
class UsageError : public MediaError {
public:
    explicit UsageError(const std::string& message) : MediaError(message) {}
};
