/*
 * Turns a plot's JSON text into its MD5 in hexadecimal, hashing exactly the bytes it is given.
 */
#include "web/document/plot_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace marovex::web {

std::string plotDigest(std::string_view plotJson) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length must be 16 because the text has room for 32 digits: the last byte fills positions
  // 30 and 31.
  if (EVP_Digest(plotJson.data(), plotJson.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16) {
    throw std::runtime_error("MD5 digest failed");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(32, '0');
  for (unsigned int i = 0; i < length; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return text;
}

std::string plotDigest(const PlotDto& plot) { return plotDigest(plot.toJson()); }

}  // namespace marovex::web
