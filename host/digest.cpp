// SHA-256 digests through OpenSSL's EVP interface (see digest.h).
#include "digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Hashes a string or a file and spells the digest as hex. Both entry points take a context from
// NewSha256, feed it bytes and let FinishHex close it; the unique_ptr frees it on each return
// path. Inside, an empty string stands for failure, which no digest can equal, since SHA-256 gives
// 64 digits.
struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context NewSha256() {
  Context c(EVP_MD_CTX_new());
  // A context that fails to initialise is dropped here, so callers need only test for null.
  if (c && EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1) c.reset();
  return c;
}

std::string FinishHex(EVP_MD_CTX* c) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(c, digest, &size) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0x3a gives '3', then 'a'.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string HostSha256Hex(const std::string& bytes) {
  Context c = NewSha256();
  if (!c || EVP_DigestUpdate(c.get(), bytes.data(), bytes.size()) != 1) return "";
  return FinishHex(c.get());
}

bool HostFileSha256Hex(const std::string& path, std::string* hex, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  Context c = NewSha256();
  bool ok = c != nullptr;
  std::string why;
  static constexpr size_t kPiece = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  while (ok) {
    const ssize_t n = read(fd, buffer.get(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is kept now, because close() below may change errno.
      why = path + ": " + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    ok = EVP_DigestUpdate(c.get(), buffer.get(), size_t(n)) == 1;
  }
  close(fd);
  if (ok) *hex = FinishHex(c.get());
  if (ok && hex->empty()) ok = false;
  if (!ok) *error = why.empty() ? path + ": the digest could not be computed" : why;
  return ok;
}
