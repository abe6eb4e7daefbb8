/*
 * Hashes the bytes with OpenSSL's one-shot SHA256 and writes the 32-byte digest as two lowercase
 * hex digits per byte.
 */
#include "audit/sha256.h"

#include <openssl/sha.h>

#include <cstdio>

namespace ionlog::audit {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  out.reserve(64);
  for (const unsigned char b : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

}  // namespace ionlog::audit
