#pragma once

// What the benchmarks measure with: this process's CPU time and percentiles of samples.

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace tovari::bench {

// User plus system time of this process, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The nearest-rank percentile `p` (0…1) of `samples`; 0 for none.
inline double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5)];
}

}  // namespace tovari::bench
