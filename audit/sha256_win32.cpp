/*
 * Windows SHA-256 through CNG: open the algorithm, create a hash, feed it the bytes, finish into a
 * 32-byte digest, and write the digest as lowercase hex.
 */
#include "audit/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>

namespace ionlog::audit {

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[32] = {};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0;
  // Each step runs only if all before it returned 0, which is success; the handles are released
  // whatever happened, before the throw.
  ok = ok && BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  ok = ok && BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                            static_cast<ULONG>(bytes.size()), 0) == 0;
  ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw std::runtime_error("SHA-256 is not available");
  std::string out;
  out.reserve(64);
  // Two hex digits per byte give the 64 characters reserved above.
  for (const unsigned char b : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

}  // namespace ionlog::audit
