// Where the kernel rule reader gets its bytes.
//
// On the original platform the list comes from
// getsockopt(fd, IPPROTO_IP, IP_FW_GET, buf, &len). Linux has no such option
// (44 there is MCAST_UNBLOCK_SOURCE), so the reader calls `getRuleList`
// instead, with the same arguments and return convention; it asks the
// installed platform (Platform.h), whose default serves the stand-in's
// rules.bin.
#pragma once

#include <sys/socket.h>

namespace ipfw {

/// (raw socket, buffer, in: offered size / out: bytes written) -> 0, or -1
/// with errno set: Platform::ruleList of the installed platform. A null
/// buffer asks for the list's size.
int getRuleList(int fd, void* buf, socklen_t* len);

/// The stand-in's list: rules.bin of the state folder; when the file is
/// absent, the kernel's default rule alone.
int stateRuleListSource(int fd, void* buf, socklen_t* len);

} // namespace ipfw
