#pragma once

// SHA-256 digests (OpenSSL), computed piece by piece so that what is digested is never held
// whole.

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace quibex {

class Sha256 {
 public:
  Sha256();
  // False when the library could not set a digest up: add does nothing then, and finish gives "".
  bool ok() const { return context_ != nullptr; }
  void add(std::string_view bytes);
  // The digest of everything added, as its 32 bytes; empty when the library failed. Call once.
  std::string finish();

 private:
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> context_;
};

// `bytes` as lower-case hexadecimal, two characters a byte.
std::string hex_text(std::string_view bytes);

}  // namespace quibex
