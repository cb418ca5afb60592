// What the end-to-end tests of the qmvstab binary share: a folder of the
// test's own, running commands and processes, and reading what they leave.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace childprocess {

// `text` as one word of a POSIX shell command (for names without quotes).
inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The exit status of a shell command, -1 if it ended by a signal.
inline int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard output of a shell command.
inline std::string Capture(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, got);
    pclose(pipe);
    return out;
}

// A process started without a shell, with `ignored` (if not 0) ignored as
// nohup does, after `prepare` ran in the child (to set up its descriptors).
inline pid_t Start(const std::vector<std::string>& args, int ignored, const std::function<void()>& prepare) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (ignored) signal(ignored, SIG_IGN);
    prepare();
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The same with its standard error in the file `err`.
inline pid_t Start(const std::vector<std::string>& args, const std::filesystem::path& err) {
    return Start(args, 0, [&err] {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
    });
}

// The exit status, -1 if it ended by a signal or did not end within `seconds`
// (then it is killed).
inline int WaitFor(pid_t pid, int seconds = 60) {
    for (int tenth = 0; tenth < 10 * seconds; ++tenth) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A process that writes `bytes` into the FIFO `path`; with `hold` it then
// keeps the FIFO open, sending nothing more, until killed.
inline pid_t Feed(const std::filesystem::path& path, const std::string& bytes, bool hold) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(path.c_str(), O_WRONLY);
    for (size_t done = 0; fd >= 0 && done < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    if (hold) pause();
    _exit(0);
}

// Whether `dir` holds one of qmvstab's staged (hidden, not yet renamed) outputs.
inline bool HasHiddenFile(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".qmvstab-", 0) == 0) return true;
    return false;
}

// An empty folder of the running test's own, named by `prefix`, the test
// and the process id (which keeps apart the same test run by another build
// tree at once).
inline std::filesystem::path FreshTestFolder(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / (prefix + info->name() + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace childprocess
