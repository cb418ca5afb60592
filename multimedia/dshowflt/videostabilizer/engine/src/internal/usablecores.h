// The pieces of UsableCores, apart so that tests can give them the files of
// a cgroup tree of their own.
#pragma once

#include <string>

namespace vstab {

// Whole cores a cgroup v2 cpu.max ("max 100000", "150000 100000") allows,
// rounded up; 0 when it sets no limit or cannot be read.
int CoresOfCpuMax(const std::string& cpuMax);
// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us.
int CoresOfCfsQuota(const std::string& quota, const std::string& period);

// The tightest CPU quota, in whole cores, of the cgroup that /proc/self/cgroup
// (its text in procSelfCgroup) names and of its parents, under the cgroup
// file systems mounted at root (normally "/sys/fs/cgroup"); 0 when none.
int CgroupQuotaCores(const std::string& root, const std::string& procSelfCgroup);

}  // namespace vstab
