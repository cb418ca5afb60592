// The threads the engines of a process share: how many cores the process may
// use, and how many of the shared worker threads are alive.
#pragma once

namespace vstab {

// The cores this process may run on: its affinity mask and, on Linux, its
// cgroup's CPU quota (rounded up to whole cores); at least 1.
int UsableCores();

// Worker threads of the shared pool that have not yet ended. The pool starts
// them with the first engine that runs on more than one thread; a tenth of a
// second after the last such engine is gone they end, each on its own,
// without anyone waiting for it.
int LiveWorkerThreads();

// Tells the workers of a pool that no engine uses to end now instead of
// after their linger; waits for nothing (a DLL asks this when it is asked
// whether it may be unloaded).
void EndIdleWorkers();

}  // namespace vstab
