// The CPUs the kernel link's pipeline runs on. A request goes from the
// request thread to a worker and its answer from the worker to the response
// thread: three hand-overs a decision, each a wake-up. Kept on one small set
// of CPUs, a hand-over finds the request in that CPU's cache and wakes its
// peer without waking another (virtual) processor; on a busy machine the
// threads also stop migrating behind other processes' time slices.
#pragma once

#include <sched.h>
#include <string>

namespace AppProtection {

class LinkCpuSet {
public:
    /// No set: the threads run wherever the scheduler puts them.
    LinkCpuSet();

    /// `count` CPUs of `allowed`, the highest-numbered ones (the lowest
    /// take most of the machine's interrupts). No set when count is below 1
    /// or `allowed` has no more than `count` CPUs (the set would be all of
    /// them).
    static LinkCpuSet choose(int count, const cpu_set_t& allowed);
    /// choose() over the CPUs this process may run on (a restricted cpuset
    /// or an affinity it was started with); no set when they cannot be read.
    static LinkCpuSet forProcess(int count);

    bool empty() const { return m_count == 0; }
    /// Puts the calling thread on the set; true for no set. False, with
    /// errno set, when the system refuses it (say, the cpuset shrank since
    /// the set was chosen): the thread then stays where it may run.
    bool pinCallingThread() const;
    /// "6-7", "3", "1,5"; "" for no set.
    std::string text() const;

private:
    cpu_set_t m_cpus;
    int m_count = 0;
};

/// Names the calling thread (at most 15 characters) and puts it on `cpus`;
/// a refusal is traced and the thread runs where it may.
void enterThreadCpus(const LinkCpuSet& cpus, const char* name);

} // namespace AppProtection
