#pragma once
// How many cores this process may really use. hardware_concurrency() counts
// the machine's cores, but a run under taskset, a Slurm job or a container
// with a CPU quota gets fewer: threads sized by the machine then queue on
// the few cores they have and cost time instead of saving it.

namespace dtm {

// The cores of the process's affinity mask, capped by the CPU quota of its
// cgroup where one is set (rounded up); at least 1. Worked out once; a
// mask changed later in the run is not seen.
int UsableCores();

// A limit on the threads of the work that the calling thread does, set by a
// caller that was asked for a number of threads (--threads) for the whole of
// a job: reading, ordering, hashing and gridding alike. It holds on this
// thread while the object lives, and RunParts hands it on to the threads it
// starts, so work split inside work keeps to it too. 0 or less: no limit.
class ThreadLimit {
 public:
  explicit ThreadLimit(int most);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  int before_;
};

// The limit in force on the calling thread; 0: none.
int CurrentThreadLimit();

// The threads a piece of work may use: the usable cores, or the limit in
// force on the calling thread where that is lower; at least 1.
int ThreadBudget();

// A thread count asked for (0 or less: as many as the budget allows).
inline int ThreadsOrCores(int asked) { return asked > 0 ? asked : ThreadBudget(); }

}  // namespace dtm
