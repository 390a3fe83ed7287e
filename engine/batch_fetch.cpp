#include "engine/batch_fetch.h"

#include <algorithm>

std::size_t batch_run_entries(const batch_memo& memo, std::size_t warm)
{
    return memo.cold ? std::min(batch_depth, 2 * memo.ahead) : warm;
}

std::size_t batch_next_ahead(std::size_t ahead, long long spent_ns, long long waited_ns)
{
    if (waited_ns <= 0)
        return std::max<std::size_t>(2, std::min(ahead, batch_depth + 1) - 1);
    long long working_ns = spent_ns - waited_ns;
    if (working_ns <= 0)
        return batch_depth;
    // As many as come back while the thread works through the run: `ahead` came back in the
    // run's time, and the thread would have taken them in the time it did not wait.
    double scaled = static_cast<double>(ahead) * static_cast<double>(spent_ns) /
                    static_cast<double>(working_ns);
    if (scaled >= static_cast<double>(batch_depth))
        return batch_depth;
    return std::min(batch_depth, std::max(ahead + 1, static_cast<std::size_t>(scaled + 0.5)));
}
