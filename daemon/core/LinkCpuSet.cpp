/*
 * Builds the CPU set the kernel link's threads are pinned to: choose() or forProcess() picks the
 * set, each thread calls enterThreadCpus() as it starts, and text() renders the set for traces.
 */
#include "LinkCpuSet.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>

#include "TraceLevels.h"

namespace AppProtection {

LinkCpuSet::LinkCpuSet()
{
    CPU_ZERO(&m_cpus);
}

LinkCpuSet LinkCpuSet::choose(int count, const cpu_set_t& allowed)
{
    LinkCpuSet set;
    // With allowed CPUs 0-7 and count 2, the loop below takes 7, then 6; with count 8 or more
    // nothing is chosen, since the set would be every CPU.
    if (count < 1 || CPU_COUNT(&allowed) <= count)
        return set;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && set.m_count < count; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &set.m_cpus);
            ++set.m_count;
        }
    }
    return set;
}

LinkCpuSet LinkCpuSet::forProcess(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (count < 1 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return LinkCpuSet();
    return choose(count, allowed);
}

bool LinkCpuSet::pinCallingThread() const
{
    if (empty())
        return true;
    const int rc = ::pthread_setaffinity_np(::pthread_self(), sizeof m_cpus, &m_cpus);
    if (rc != 0) {
        // pthread_setaffinity_np returns its error rather than setting errno; copying it here lets
        // the caller's strerror(errno) report it.
        errno = rc;
        return false;
    }
    return true;
}

std::string LinkCpuSet::text() const
{
    std::string out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &m_cpus))
            continue;
        // Extends over a run of set CPUs, so {1,5,6,7} prints as "1,5-7"; setting cpu to last
        // makes the loop resume after the run.
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &m_cpus))
            ++last;
        if (!out.empty())
            out += ',';
        out += std::to_string(cpu);
        if (last > cpu)
            out += '-' + std::to_string(last);
        cpu = last;
    }
    return out;
}

void enterThreadCpus(const LinkCpuSet& cpus, const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
    if (!cpus.pinCallingThread())
        WARD_TRACE(kextIfFlowvalue, 1, L"%s - CPUs %s refused (%s); running on any CPU allowed\n", name,
                   cpus.text().c_str(), std::strerror(errno));
}

} // namespace AppProtection
