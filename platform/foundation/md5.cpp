/*
 * Computes the MD5 of len bytes into md with OpenSSL's one-shot digest, returning md, or null when
 * the digest fails.
 */
#include "platform/foundation/md5.h"

#include <openssl/evp.h>

unsigned char* CC_MD5(const void* data, uint32_t len, unsigned char* md) {
  unsigned int n = 0;
  if (!EVP_Digest(data, len, md, &n, EVP_md5(), nullptr)) return nullptr;
  return md;
}
