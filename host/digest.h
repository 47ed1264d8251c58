// SHA-256 digests (OpenSSL), in lower-case hex: of bytes in memory and of a
// file read in pieces, for the batch log's `--verify` and a manifest's
// identity.
#pragma once

#include <string>

/// SHA-256 of the bytes.
std::string HostSha256Hex(const std::string& bytes);

/// SHA-256 of the file's contents; false with a one-line reason when it
/// cannot be read.
bool HostFileSha256Hex(const std::string& path, std::string* hex, std::string* error);
