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

// A thread count asked for (0 or less: as many as there are usable cores).
inline int ThreadsOrCores(int asked) { return asked > 0 ? asked : UsableCores(); }

}  // namespace dtm
