// The worker pool that runs the bands of a frame's steps on several threads.
#include "internal/workerpool.h"

#include "enginethreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Every band of every run is run exactly once, whatever the thread and band
// counts, also when runs follow each other at once and when there are fewer
// bands than threads.
TEST(WorkerPool, RunsEveryBandOnceForAnyThreadAndBandCount) {
    for (int threads : {1, 2, 3, 8}) {
        vstab::WorkerPool pool;
        pool.Start(threads);
        EXPECT_EQ(pool.Threads(), std::min(threads, vstab::UsableCores()));
        for (int bands : {0, 1, 2, 3, 7, 64}) {
            std::vector<std::atomic<int>> runs(bands);
            for (int repeat = 0; repeat < 200; ++repeat) pool.Run(bands, [&](int band) { runs[band]++; });
            for (int band = 0; band < bands; ++band)
                EXPECT_EQ(runs[band].load(), 200) << threads << " threads, band " << band << " of " << bands;
        }
    }
}

// The results of the bands are visible to the caller when Run returns.
TEST(WorkerPool, BandResultsAreVisibleAfterRun) {
    vstab::WorkerPool pool;
    pool.Start(4);
    std::vector<long long> sums(16);
    for (int repeat = 0; repeat < 500; ++repeat) {
        pool.Run(16, [&](int band) {
            long long sum = 0;
            for (int i = 0; i <= band * 1000 + repeat; ++i) sum += i;
            sums[band] = sum;
        });
        for (int band = 0; band < 16; ++band) {
            const long long n = band * 1000 + repeat;
            ASSERT_EQ(sums[band], n * (n + 1) / 2) << "band " << band << ", run " << repeat;
        }
    }
}

// More than one thread really works: bands wait for each other, which a
// single thread running them in turn could not do.
TEST(WorkerPool, BandsRunConcurrently) {
    if (vstab::UsableCores() < 2) GTEST_SKIP() << "one usable core";
    vstab::WorkerPool pool;
    ASSERT_TRUE(pool.Start(2));
    std::atomic<int> arrived{0};
    pool.Run(2, [&](int) {
        arrived++;
        while (arrived.load() < 2) std::this_thread::yield();
    });
    EXPECT_EQ(arrived.load(), 2);
}

// Start again replaces the workers, Stop leaves the caller alone, and a pool
// idle long enough for its workers to sleep still wakes for the next run.
TEST(WorkerPool, RestartsStopsAndWakesAfterSleeping) {
    vstab::WorkerPool pool;
    EXPECT_EQ(pool.Threads(), 1);
    pool.Start(3);
    pool.Start(5);
    EXPECT_EQ(pool.Threads(), std::min(5, vstab::UsableCores()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::atomic<int> runs{0};
    pool.Run(10, [&](int) { runs++; });
    EXPECT_EQ(runs.load(), 10);
    pool.Stop();
    EXPECT_EQ(pool.Threads(), 1);
    pool.Run(3, [&](int) { runs++; });
    EXPECT_EQ(runs.load(), 13);
}

TEST(WorkerPool, ResolvesTheRequestedThreadCount) {
    const int cores = vstab::UsableCores();
    const int automatic = cores == 2 ? 1 : std::clamp(cores, 1, vstab::WorkerPool::kMaxThreads);
    EXPECT_EQ(vstab::WorkerPool::ResolveThreadCount(0), automatic);
    EXPECT_EQ(vstab::WorkerPool::ResolveThreadCount(-3), automatic);
    EXPECT_EQ(vstab::WorkerPool::ResolveThreadCount(1), 1);
    EXPECT_EQ(vstab::WorkerPool::ResolveThreadCount(3), std::min(3, cores));
    EXPECT_EQ(vstab::WorkerPool::ResolveThreadCount(64), std::min(cores, vstab::WorkerPool::kMaxThreads));
}

}  // namespace
