#include "base/Cores.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

#include "base/Parallel.h"
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dtm {
namespace {

// The count is worked out once per process, so each case runs in a child
// whose affinity mask is set before the first call.
int CoresInChildWith(int cpus) {
  const pid_t child = fork();
  if (child == 0) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) _exit(200);
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(201);
    _exit(UsableCores());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CoresTest, TheAffinityMaskBoundsTheThreads) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  const int available = CPU_COUNT(&mine);
  for (int cpus : {1, 2}) {
    if (cpus > available) continue;
    // A CPU quota below the mask may only lower the figure.
    const int cores = CoresInChildWith(cpus);
    EXPECT_GE(cores, 1) << cpus;
    EXPECT_LE(cores, cpus) << cpus;
  }
}

// --threads holds for every phase of a job: the threads a phase sizes for
// itself keep to the limit, a limit inside another narrows it only, and the
// work split by RunParts keeps to the limit of the thread that split it.
TEST(CoresTest, AThreadLimitHoldsOnTheWorkItSplits) {
  const int cores = UsableCores();
  EXPECT_EQ(CurrentThreadLimit(), 0);
  EXPECT_EQ(ThreadBudget(), cores);
  {
    const ThreadLimit one(1);
    EXPECT_EQ(ThreadBudget(), 1);
    EXPECT_EQ(ThreadsOrCores(0), 1);
    EXPECT_EQ(ThreadsOrCores(3), 3);  // a count asked for outright stands
    EXPECT_EQ(ThreadsFor(size_t{1} << 30, 1), 1);
    {
      const ThreadLimit wider(8);
      EXPECT_EQ(ThreadBudget(), 1);
    }
    const ThreadLimit none(0);
    EXPECT_EQ(ThreadBudget(), 1);
  }
  EXPECT_EQ(ThreadBudget(), cores);
  {
    const ThreadLimit two(2);
    EXPECT_EQ(ThreadBudget(), std::min(2, cores));
    std::vector<int> seen(3, -1);
    RunParts(3, [&](int t) { seen[static_cast<size_t>(t)] = CurrentThreadLimit(); });
    EXPECT_EQ(seen, std::vector<int>(3, 2));
  }
  // The threads of a split without a limit have none.
  std::vector<int> seen(2, -1);
  RunParts(2, [&](int t) { seen[static_cast<size_t>(t)] = CurrentThreadLimit(); });
  EXPECT_EQ(seen, std::vector<int>(2, 0));
}

}  // namespace
}  // namespace dtm
