#include "sdk/connection/md5_crypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
// The library's one-time set-up runs here, on the loading thread, instead
// of on whichever worker computes the first digest: the set-up leaves
// per-thread state behind that is only freed for threads that end, and the
// workers live as long as the process.
const bool crypto_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
}  // namespace

CMD5Crypt::CMD5Crypt() : ctx_(EVP_MD_CTX_new()) { restart(); }

CMD5Crypt::~CMD5Crypt() { EVP_MD_CTX_free(ctx_); }

void CMD5Crypt::restart() {
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1;
}

CMD5Crypt& CMD5Crypt::update(const void* data, size_t n) {
  if (ok_ && n > 0) ok_ = EVP_DigestUpdate(ctx_, data, n) == 1;
  return *this;
}

bool CMD5Crypt::final(digest_t& out) {
  out.fill(0);
  unsigned len = 0;
  bool ok = ok_ && EVP_DigestFinal_ex(ctx_, out.data(), &len) == 1 && len == digest_size;
  if (!ok) out.fill(0);
  restart();
  return ok;
}

std::string CMD5Crypt::final_hex() {
  digest_t d;
  return final(d) ? to_hex(d) : std::string();
}

std::string CMD5Crypt::hex_of(std::string_view text) {
  CMD5Crypt md5;
  md5.update(text);
  return md5.final_hex();
}

std::string CMD5Crypt::to_hex(const digest_t& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(2 * digest_size, '0');
  for (size_t i = 0; i < digest_size; ++i) {
    s[2 * i] = digits[d[i] >> 4];
    s[2 * i + 1] = digits[d[i] & 0x0f];
  }
  return s;
}
