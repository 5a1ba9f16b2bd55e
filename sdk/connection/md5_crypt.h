// MD5 digests (RFC 1321) through OpenSSL's EVP interface.
//
// Used for the device login digest, and by anything else that must send an
// MD5 of its own texts (the update check, LAN configuration orders).
//
//   CMD5Crypt md5;
//   md5.update(salt).update(time_text).update(secret);
//   std::string hex = md5.final_hex();   // 32 lower-case digits
//
//   std::string hex = CMD5Crypt::hex_of("text");
//
// A digest that cannot be computed (the library refuses MD5, say under a
// FIPS-only configuration) reports failure: final() returns false and
// final_hex() an empty text; callers must treat that as an error.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

class CMD5Crypt {
 public:
  static constexpr size_t digest_size = 16;
  using digest_t = std::array<uint8_t, digest_size>;

  CMD5Crypt();
  ~CMD5Crypt();
  CMD5Crypt(const CMD5Crypt&) = delete;
  CMD5Crypt& operator=(const CMD5Crypt&) = delete;

  // Adds bytes to the running digest.
  CMD5Crypt& update(const void* data, size_t n);
  CMD5Crypt& update(std::string_view text) { return update(text.data(), text.size()); }

  // Finishes the digest into out; the object then starts a new one. False
  // when the digest could not be computed (out is zero then).
  bool final(digest_t& out);
  // The finished digest as 32 lower-case hexadecimal digits, high nibble
  // first; empty on failure.
  std::string final_hex();

  // One-shot forms.
  static std::string hex_of(std::string_view text);
  // Two hexadecimal digits per byte, lower case.
  static std::string to_hex(const digest_t& d);

 private:
  void restart();

  evp_md_ctx_st* ctx_ = nullptr;
  bool ok_ = false;
};
