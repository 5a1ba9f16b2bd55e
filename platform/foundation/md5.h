// CommonCrypto's MD5 routine.
#pragma once
#include <cstddef>
#include <cstdint>

// md must hold at least this many bytes, because CC_MD5 writes the whole digest into it.
constexpr size_t CC_MD5_DIGEST_LENGTH = 16;
unsigned char* CC_MD5(const void* data, uint32_t len, unsigned char* md);
