// How the broker reaches the hub: the library's one seam.
//
// The default connects a Unix stream socket to the hub's path. The broker is
// a singleton reached through getInstance(path), so a connector is installed
// for the process rather than passed in; tests install their own, e.g. the
// in-process hub of testing/HVOTestPeer.h, so that code using the broker
// runs without hvod.
#pragma once

#include <string>

namespace HVO {

class HubConnector {
public:
    virtual ~HubConnector() = default;
    /// (hub socket path) -> a connected stream socket, close-on-exec, which
    /// the broker owns from then on. Throws HVOException when the hub cannot
    /// be reached.
    virtual int connect(const std::string& socketPath) = 0;
};

/// Installs a connector for connections opened from now on; null restores
/// the default. The caller keeps ownership and keeps it alive until it is
/// replaced. Returns the one it replaces (null for the default).
HubConnector* setHubConnector(HubConnector* connector);

/// Connects through the installed connector, or the default.
int connectToHub(const std::string& socketPath);

/// The default: socket(AF_UNIX, SOCK_STREAM) and connect to the path.
int connectUnixSocket(const std::string& socketPath);

} // namespace HVO
