// What kextsim's two halves share: the server that plays the kernel
// extension (KextsimServer.cpp) and the commands that talk to it over a
// channel of their own (KextsimClient.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KextWire.h"

namespace kextsim {

/// kextsim's own channel beside the daemon's data and control channels.
constexpr uint32_t kToolChannel = 2;

enum ToolCommand : uint32_t { kSend = 1, kDrop = 2, kWaitOption = 3 };
enum ToolStatus : uint32_t { kOk = 0, kNoDaemon = 1, kSendFailed = 2 };

/// Largest datagram `send` passes on: far more records than one receive of
/// the daemon takes, well inside a socket's send buffer.
constexpr size_t kMaxDatagram = 64 * kctl::record::kSize;
constexpr int kHelloTimeoutMs = 30000;

int usage();
/// Where the server listens: the daemon's kernel-control path.
std::string socketPath();

/// Bytes as a JSON text, each byte the character of the same value.
std::string jsonBytes(const std::string& bytes);
std::string hex(const uint8_t* data, size_t size);
/// A request record's fields as a JSON object.
std::string recordJson(const uint8_t* bytes);
/// An answer as `send` prints it: cookie, result and network action first.
std::string answerJson(const uint8_t* answer);

int serve(int argc, char** argv);
int send(int argc, char** argv);
int drop();
int waitOption(int argc, char** argv);

} // namespace kextsim
