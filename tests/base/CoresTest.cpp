#include "base/Cores.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace dtm
