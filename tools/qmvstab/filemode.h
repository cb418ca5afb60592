// Entry of the file mode: option parsing, help, version and the run.
#pragma once

#include <string>
#include <vector>

// Returns the process exit code.
int RunFileMode(const std::vector<std::string>& args, const char* version);
