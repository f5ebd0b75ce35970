// The plug-in change file: written by whoever sends the daemon SIGUSR2, its
// first word tells whether to reload or unload the management agent's
// plug-ins.
#pragma once

namespace AppProtection {

class ManagementAgent;

constexpr char kPluginChangePath[] = "/usr/local/Vantrel/AppProtection/var/pluginChange";

/// Reads the first word of the file at `path` (a bounded prefix, without
/// blocking on a FIFO): "RELOAD" reloads the agent's plug-ins, any other
/// word or none unloads them. A missing file or one that is not a regular
/// file does nothing, as does a null agent.
void applyPluginChange(ManagementAgent* agent, const char* path = kPluginChangePath);

} // namespace AppProtection
