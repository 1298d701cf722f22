#include "base/Cores.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace dtm {
namespace {

int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The cgroup (version 2) path of this process, from /proc/self/cgroup's
// "0::/path" line; empty when there is none.
std::string CgroupPath() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  return {};
}

// The quota of one cgroup folder as cores ("max" or no file: none).
double QuotaOf(const std::string& folder) {
  std::ifstream in(folder + "/cpu.max");
  std::string quota;
  double period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) {
    // Version 1 keeps the two figures in files of their own.
    std::ifstream q(folder + "/cpu.cfs_quota_us"), p(folder + "/cpu.cfs_period_us");
    double quotaUs = -1, periodUs = 0;
    if (q >> quotaUs && p >> periodUs && quotaUs > 0 && periodUs > 0) return quotaUs / periodUs;
    return 0;
  }
  try {
    const double cores = std::stod(quota) / period;
    return cores > 0 ? cores : 0;
  } catch (...) {
    return 0;
  }
}

// The tightest quota on the way from this process's cgroup up to the root,
// as a whole number of cores rounded up; 0 when no quota is set.
int QuotaCores() {
  double tightest = 0;
  auto take = [&](double cores) {
    if (cores > 0 && (tightest == 0 || cores < tightest)) tightest = cores;
  };
  std::string path = CgroupPath();
  if (!path.empty()) {
    for (;;) {
      take(QuotaOf("/sys/fs/cgroup" + path));
      if (path.empty() || path == "/") break;
      const auto slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
  }
  take(QuotaOf("/sys/fs/cgroup/cpu"));
  if (tightest == 0) return 0;
  return std::max(1, static_cast<int>(std::ceil(tightest - 1e-9)));
}

int WorkOutUsableCores() {
  const int affinity = AffinityCores();
  const int quota = QuotaCores();
  return quota > 0 ? std::min(affinity, quota) : affinity;
}

}  // namespace

int UsableCores() {
  static const int cores = WorkOutUsableCores();
  return cores;
}

namespace {
thread_local int threadLimit = 0;
}  // namespace

ThreadLimit::ThreadLimit(int most) : before_(threadLimit) {
  // A limit inside another can only narrow it.
  if (most > 0 && (threadLimit <= 0 || most < threadLimit)) threadLimit = most;
}

ThreadLimit::~ThreadLimit() { threadLimit = before_; }

int CurrentThreadLimit() { return threadLimit; }

int ThreadBudget() {
  const int cores = UsableCores();
  return threadLimit > 0 ? std::min(cores, threadLimit) : cores;
}

}  // namespace dtm
