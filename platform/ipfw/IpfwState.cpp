/*
 * Creates the state folder, then takes the lock on rules.lock and keeps its descriptor until
 * destruction.
 */
#include "IpfwState.h"

#include <unistd.h>

namespace ipfw {

StateLock::StateLock()
{
    // A folder failure leaves m_fd at -1, so the destructor closes nothing.
    m_error = wardfile::makeDirectories(kStateDir);
    if (m_error != 0)
        return;
    wardfile::Locked lock = wardfile::lockFile(kLockFile, wardfile::LockKind::Process);
    m_fd = lock.fd;
    m_error = lock.error;
}

StateLock::~StateLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing drops the lock
}

} // namespace ipfw
