#pragma once
// Pins the calling thread to one core, so that a measured side and its baseline each
// run on a core of their own and neither moves during its run.
//
//   SorvekBench::pinToCore(0); // the first core this process may use

#include <sched.h>

namespace SorvekBench {

/// Pins the calling thread to the `nth` (0-based) core of those the process may use,
/// counting round if there are fewer. False when the affinity cannot be set (the
/// thread then runs where the scheduler puts it).
inline bool pinToCore(int nth)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    const int count = CPU_COUNT(&allowed);
    if (count == 0)
        return false;
    int wanted = nth % count;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || wanted-- > 0)
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    }
    return false;
}

} // namespace SorvekBench
