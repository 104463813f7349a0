/*
 * Builds the messages that update signatures cover, then signs or checks them with detached
 * Ed25519 signatures from libsodium, with keys passed as hexadecimal text. Each message starts
 * with its own fixed tag and puts an eight-byte length before every part. The verify and sign
 * paths call Ready first and parse the key with FromHex at its exact size. A decoded secret key is
 * zeroed once it has been used.
 */
#include "shell/signature.h"

#include <sodium.h>

#include <cstdint>

#include "base/text.h"

namespace {

bool Ready()
{
  // Thread-safe and idempotent; -1 only when the library cannot work at all.
  return sodium_init() >= 0;
}

// Writes eight bytes, lowest first: a length of 300 appends 2C 01 followed by six zero bytes. This
// fixes where the answer ends and the package begins, so "ab"+"c" and "a"+"bc" give different
// messages.
void AppendLength(std::string& out, size_t n)
{
  uint64_t v = n;
  for (int i = 0; i < 8; ++i)
    out += char((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string PackageSignatureMessage(const std::string& versionAnswer, const std::string& package)
{
  std::string message = "Vantiro update 1";
  AppendLength(message, versionAnswer.size());
  message += versionAnswer;
  AppendLength(message, package.size());
  message += package;
  return message;
}

std::string VersionSignatureMessage(const std::string& versionAnswer)
{
  // Its own opening words: neither signature can stand for the other.
  std::string message = "Vantiro version 1";
  AppendLength(message, versionAnswer.size());
  message += versionAnswer;
  return message;
}

namespace {

// Returns false before verifying when the library failed to start, the signature is not 64 raw
// bytes, or the key is not exactly 64 hex digits. libsodium returns 0 for a valid signature.
bool VerifyMessage(const std::string& message, const std::string& signature, const std::string& publicKeyHex)
{
  std::string key;
  if (!Ready() || signature.size() != kSignatureBytes || !FromHex(publicKeyHex, kSignaturePublicKeyBytes, &key))
    return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// The signature comes out as 64 raw bytes, not hexadecimal. The decoded secret key is zeroed right
// after signing.
bool SignMessage(const std::string& message, const std::string& secretKeyHex, std::string* signature)
{
  std::string key;
  if (!Ready() || !signature || !FromHex(secretKeyHex, kSignatureSecretKeyBytes, &key))
    return false;
  unsigned char out[crypto_sign_BYTES];
  crypto_sign_detached(out, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(&key[0], key.size());
  signature->assign(reinterpret_cast<const char*>(out), sizeof out);
  return true;
}

}  // namespace

bool VerifyPackageSignature(const std::string& versionAnswer, const std::string& package,
                            const std::string& signature, const std::string& publicKeyHex)
{
  return VerifyMessage(PackageSignatureMessage(versionAnswer, package), signature, publicKeyHex);
}

bool VerifyVersionSignature(const std::string& versionAnswer, const std::string& signature,
                            const std::string& publicKeyHex)
{
  return VerifyMessage(VersionSignatureMessage(versionAnswer), signature, publicKeyHex);
}

bool SignPackage(const std::string& versionAnswer, const std::string& package, const std::string& secretKeyHex,
                 std::string* signature)
{
  return SignMessage(PackageSignatureMessage(versionAnswer, package), secretKeyHex, signature);
}

bool SignVersionAnswer(const std::string& versionAnswer, const std::string& secretKeyHex, std::string* signature)
{
  return SignMessage(VersionSignatureMessage(versionAnswer), secretKeyHex, signature);
}

bool NewSigningKey(std::string* secretKeyHex, std::string* publicKeyHex)
{
  if (!Ready() || !secretKeyHex || !publicKeyHex)
    return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  *secretKeyHex = ToHex(std::string(reinterpret_cast<const char*>(sk), sizeof sk));
  *publicKeyHex = ToHex(std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  // Only the local secret buffer is zeroed; the hexadecimal copy written to the caller remains.
  sodium_memzero(sk, sizeof sk);
  return true;
}

bool PublicKeyOf(const std::string& secretKeyHex, std::string* publicKeyHex)
{
  std::string key;
  if (!Ready() || !publicKeyHex || !FromHex(secretKeyHex, kSignatureSecretKeyBytes, &key))
    return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // A libsodium Ed25519 secret key of 64 bytes holds the public key in its last 32, and this call
  // copies them out.
  crypto_sign_ed25519_sk_to_pk(pk, reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(&key[0], key.size());
  *publicKeyHex = ToHex(std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  return true;
}

std::string ToHex(const std::string& bytes)
{
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Writes lower case, high half first: the byte 0xA5 becomes "a5".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool FromHex(const std::string& hex, size_t bytes, std::string* out)
{
  // Blank-only or empty text gives npos and returns false. out is written only after every digit
  // pair has been read, so it stays untouched on failure. A 32-byte key needs exactly 64 digits.
  size_t begin = hex.find_first_not_of(" \t\r\n");
  size_t end = hex.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos || !out)
    return false;
  std::string digits = hex.substr(begin, end - begin + 1);
  if (digits.size() != bytes * 2)
    return false;
  std::string result;
  result.reserve(bytes);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = HexDigitValue(digits[i]), lo = HexDigitValue(digits[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    result += char(hi << 4 | lo);
  }
  *out = result;
  return true;
}
