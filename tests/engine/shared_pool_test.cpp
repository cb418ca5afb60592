// The process's shared worker threads: the usable cores that size them, one
// pool for every engine, workers that end after the last engine, and steps
// of several engines at once.
#include "enginethreads.h"
#include "internal/usablecores.h"
#include "internal/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

namespace fs = std::filesystem;

TEST(UsableCores, CpuMaxGivesWholeCoresRoundedUp) {
    const struct {
        const char* text;
        int cores;
    } kCases[] = {
        {"max 100000\n", 0},   {"100000 100000\n", 1}, {"150000 100000\n", 2}, {"50000 100000", 1},
        {"400000 100000", 4},  {"", 0},                {"garbage", 0},         {"-1 100000", 0},
        {"100000 0", 0},       {"20000 10000", 2},
    };
    for (const auto& c : kCases) EXPECT_EQ(vstab::CoresOfCpuMax(c.text), c.cores) << "'" << c.text << "'";
}

TEST(UsableCores, CfsQuotaGivesWholeCoresRoundedUp) {
    const struct {
        const char* quota;
        const char* period;
        int cores;
    } kCases[] = {
        {"-1\n", "100000\n", 0}, {"100000\n", "100000\n", 1}, {"250000", "100000", 3},
        {"", "100000", 0},       {"100000", "", 0},           {"100000", "0", 0},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(vstab::CoresOfCfsQuota(c.quota, c.period), c.cores) << c.quota << " / " << c.period;
}

// A cgroup tree of files made for the test: the tightest limit on the path
// from the process's cgroup up to the root counts, in either version.
class CgroupTree : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("vstab_cgroup_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }
    void Write(const std::string& relative, const std::string& text) {
        const fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    int Quota(const std::string& procSelfCgroup) { return vstab::CgroupQuotaCores(m_root.string(), procSelfCgroup); }
    fs::path m_root;
};

TEST_F(CgroupTree, VersionTwoTakesTheTightestLimitOnThePath) {
    Write("cpu.max", "max 100000\n");
    Write("box/cpu.max", "300000 100000\n");
    Write("box/job/cpu.max", "max 100000\n");
    EXPECT_EQ(Quota("0::/box/job\n"), 3);
    Write("box/job/cpu.max", "120000 100000\n");
    EXPECT_EQ(Quota("0::/box/job\n"), 2);
    EXPECT_EQ(Quota("0::/\n"), 0);
    EXPECT_EQ(Quota("0::/elsewhere\n"), 0);
}

TEST_F(CgroupTree, VersionOneReadsTheCpuControllersQuota) {
    Write("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "200000\n");
    Write("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(Quota("4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n"), 2);
    EXPECT_EQ(Quota("4:memory:/docker/abc\n"), 0);
    Write("cpu/lone/cpu.cfs_quota_us", "-1\n");
    Write("cpu/lone/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(Quota("2:cpu:/lone\n"), 0);
}

#if defined(__linux__)

int ThreadsOfProcess() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Waits (a generous deadline, not a measure of speed) until the shared
// workers have ended.
bool WorkersEnd() {
    for (int i = 0; i < 1000 && vstab::LiveWorkerThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return vstab::LiveWorkerThreads() == 0;
}

// The process's threads once the shared workers have ended and their
// threads are gone (a worker counts itself out just before its thread ends).
int SettledThreads() {
    EXPECT_TRUE(WorkersEnd());
    int threads = ThreadsOfProcess();
    for (int unchanged = 0, i = 0; unchanged < 10 && i < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = ThreadsOfProcess();
        unchanged = now == threads ? unchanged + 1 : 0;
        threads = now;
    }
    return threads;
}

// Runs body with the calling thread (whose mask sched_getaffinity reads)
// limited to the first `cores` CPUs it may use, then restores the mask.
template <typename Body>
void WithCores(int cores, Body body) {
    cpu_set_t saved, limited;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    CPU_ZERO(&limited);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &saved)) CPU_SET(cpu, &limited), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof(limited), &limited), 0);
    body();
    sched_setaffinity(0, sizeof(saved), &saved);
}

// The affinity mask, not the installed cores, bounds the threads: one usable
// core runs every step on the caller, with no worker started.
TEST(SharedPool, ThreadsFollowTheAffinityMask) {
    ASSERT_TRUE(WorkersEnd());
    const int cores = vstab::UsableCores();
    for (int limit : {1, 2, 3}) {
        if (limit > cores) continue;
        WithCores(limit, [&] {
            EXPECT_EQ(vstab::UsableCores(), limit);
            EXPECT_EQ(vstab::WorkerPool::ResolveThreadCount(0), limit == 2 ? 1 : limit);
            EXPECT_EQ(vstab::WorkerPool::ResolveThreadCount(8), limit);
            vstab::WorkerPool pool;
            EXPECT_EQ(pool.Start(8), limit > 1);
            EXPECT_EQ(pool.Threads(), limit);
            EXPECT_EQ(vstab::LiveWorkerThreads(), limit - 1) << limit << " cores";
        });
        EXPECT_TRUE(WorkersEnd());
    }
}

// Sixty-four engines on eight threads each share one pool of at most the
// usable cores minus one workers, and those end once the last engine is gone.
TEST(SharedPool, ManyEnginesShareOnePoolWhoseWorkersEndAfterTheLast) {
    // A pool started and ended once first: a runtime's own helper thread
    // (ThreadSanitizer's) starts with the first thread and stays.
    {
        vstab::WorkerPool warmUp;
        warmUp.Start(2);
    }
    const int before = SettledThreads();
    const int workers = std::min(vstab::UsableCores(), vstab::WorkerPool::kMaxThreads) - 1;
    {
        std::vector<std::unique_ptr<vstab::WorkerPool>> engines;
        for (int i = 0; i < 64; ++i) {
            engines.push_back(std::make_unique<vstab::WorkerPool>());
            engines.back()->Start(8);
            std::atomic<int> runs{0};
            engines.back()->Run(16, [&](int) { runs++; });
            ASSERT_EQ(runs.load(), 16);
        }
        EXPECT_EQ(vstab::LiveWorkerThreads(), workers);
        EXPECT_LE(ThreadsOfProcess() - before, workers);
    }
    EXPECT_TRUE(WorkersEnd());
    for (int i = 0; i < 1000 && ThreadsOfProcess() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ThreadsOfProcess(), before);
}

#endif

// Engines on threads of their own run steps at the same time on the one
// pool: every band of every step runs once, and its results are the caller's
// when Run returns.
TEST(SharedPool, StepsOfSeveralEnginesAtOnce) {
    constexpr int kEngines = 6, kSteps = 300, kBands = 12;
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int e = 0; e < kEngines; ++e) {
        callers.emplace_back([&, e] {
            vstab::WorkerPool pool;
            pool.Start(1 + e % 4);
            std::vector<long long> results(kBands);
            for (int step = 0; step < kSteps; ++step) {
                pool.Run(kBands, [&](int band) { results[band] += band + step; });
                for (int band = 0; band < kBands; ++band) {
                    const long long expected = static_cast<long long>(band) * (step + 1) + step * (step + 1) / 2;
                    if (results[band] != expected) wrong++;
                }
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
