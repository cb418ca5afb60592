/*
 * Counts the cores the process may really use: the CPUs of its affinity mask, lowered on Linux to
 * the tightest cgroup CPU quota that applies to it. The text of /proc/self/cgroup selects the
 * directories, each directory's quota files become a core count, and the counts are folded into
 * one minimum. All through the quota code 0 means "no limit" and also covers missing or unreadable
 * files, so a failed read can't lower the result. The quota is cached between calls in atomics
 * that all threads share.
 */
#include "enginethreads.h"
#include "internal/usablecores.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace vstab {

namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that can't be opened gives an empty string, which the parsers below turn into 0.
    return in ? text.str() : std::string();
}

// Whole cores of quota microseconds per period, rounded up; 0 for no limit.
int CoresOfQuota(long long quota, long long period) {
    // A v1 quota of -1 means unlimited and lands here; the period check also prevents a division
    // by zero.
    if (quota <= 0 || period <= 0) return 0;
    // 150000 per 100000 gives 249999 / 100000 = 2 cores; the cap keeps the result within int.
    return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

// The cgroup directory and each of its parents up to the root, innermost first.
std::vector<std::string> SelfAndParents(std::string path) {
    std::vector<std::string> dirs;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // "/a/b" yields "/a/b", "/a" and "", the last being the mount point itself once the caller
    // prepends it.
    for (;;) {
        dirs.push_back(path);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || path.empty()) break;
        path.resize(slash);
    }
    return dirs;
}

// 0 is neutral, not the smallest: (0, 3) gives 3, (4, 2) gives 2, (0, 0) stays 0.
int Tightest(int a, int b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The tightest quota along one hierarchy, read with readQuota(directory).
template <typename ReadQuota>
int TightestAlong(const std::string& mount, const std::string& path, ReadQuota readQuota) {
    int cores = 0;
    // A parent's quota also binds its children, so the innermost directory alone isn't enough.
    for (const std::string& dir : SelfAndParents(path)) cores = Tightest(cores, readQuota(mount + dir));
    return cores;
}

}  // namespace

int CoresOfCpuMax(const std::string& cpuMax) {
    std::istringstream in(cpuMax);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max") return 0;
    try {
        return CoresOfQuota(std::stoll(quota), period);
    } catch (const std::exception&) {
        return 0;
    }
}

int CoresOfCfsQuota(const std::string& quota, const std::string& period) {
    try {
        // std::stoll throws on the empty text of a missing file, which ends as "no limit".
        return CoresOfQuota(std::stoll(quota), std::stoll(period));
    } catch (const std::exception&) {
        return 0;
    }
}

int CgroupQuotaCores(const std::string& root, const std::string& procSelfCgroup) {
    int cores = 0;
    std::istringstream lines(procSelfCgroup);
    // Lines are "id:controllers:path"; v2's is "0::path".
    for (std::string line; std::getline(lines, line);) {
        // Without a first colon, first + 1 wraps to 0 and the second search fails too, so the line
        // is skipped.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        // A hybrid system lists v1 and v2 lines together, so the loop goes on and folds both.
        if (controllers.empty()) {
            cores = Tightest(cores, TightestAlong(root, path, [](const std::string& dir) {
                                 return CoresOfCpuMax(ReadSmallFile(dir + "/cpu.max"));
                             }));
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            // Whole names are compared, so "cpuset" and "cpuacct" don't match.
            if (name != "cpu") continue;
            // The v1 controller's mount name varies; absent ones read as 0 and drop out.
            for (const char* mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"})
                cores = Tightest(cores, TightestAlong(root + mount, path, [](const std::string& dir) {
                                     return CoresOfCfsQuota(ReadSmallFile(dir + "/cpu.cfs_quota_us"),
                                                            ReadSmallFile(dir + "/cpu.cfs_period_us"));
                                 }));
        }
    }
    return cores;
}

namespace {

int AffinityCores() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        // Each step clears the lowest set bit: 1011, 1010, 1000, 0 counts 3.
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    // Reached when the mask can't be had; hardware_concurrency may return 0.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

namespace {

#if defined(__linux__)
// Every Initialize asks for the usable cores, and reading the cgroup's files
// costs more than a small frame's whole step: a quota read is kept for a
// second, while the affinity mask (one system call) is read every time.
int RecentCgroupQuotaCores() {
    using Clock = std::chrono::steady_clock;
    constexpr Clock::duration kKeep = std::chrono::seconds(1);
    // -1 marks "never read", since 0 is a valid result worth keeping.
    static std::atomic<int> cores{-1};
    static std::atomic<Clock::rep> readAt{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    int kept = cores.load(std::memory_order_acquire);
    if (kept >= 0 && now - readAt.load(std::memory_order_relaxed) < kKeep.count()) return kept;
    kept = CgroupQuotaCores("/sys/fs/cgroup", ReadSmallFile("/proc/self/cgroup"));
    readAt.store(now, std::memory_order_relaxed);
    // Stored after readAt with release, so a thread that acquires this count also sees its time or
    // a later one. Threads that find it stale together each read the files again.
    cores.store(kept, std::memory_order_release);
    return kept;
}
#endif

}  // namespace

int UsableCores() {
    int cores = AffinityCores();
#if defined(__linux__)
    // Affinity 8 with quota 2 gives 2; quota 0 leaves 8.
    cores = Tightest(cores, RecentCgroupQuotaCores());
#endif
    return std::max(1, cores);
}

}  // namespace vstab
