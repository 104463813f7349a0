#pragma once
// Ed25519 signatures of update packages (libsodium). A signature covers the
// version answer and the package together, each with its length, so that it
// also fixes the version number the package was published as.

#include <string>

// Sizes of the raw keys and of a signature, in bytes.
constexpr size_t kSignaturePublicKeyBytes = 32;
constexpr size_t kSignatureSecretKeyBytes = 64;
constexpr size_t kSignatureBytes = 64;

// The signed message for a version answer and a package.
std::string PackageSignatureMessage(const std::string& versionAnswer, const std::string& package);

// Whether signature is a valid signature of the version answer and package
// under the public key given in hexadecimal. False for a malformed key or
// signature.
bool VerifyPackageSignature(const std::string& versionAnswer, const std::string& package,
                            const std::string& signature, const std::string& publicKeyHex);

// The version answer is signed on its own as well ("Vantiro.vsg"), so that
// it is checked before any of its bytes is read as a value; the package's
// signature then ties the package to it.
std::string VersionSignatureMessage(const std::string& versionAnswer);
bool VerifyVersionSignature(const std::string& versionAnswer, const std::string& signature,
                            const std::string& publicKeyHex);
bool SignVersionAnswer(const std::string& versionAnswer, const std::string& secretKeyHex, std::string* signature);

// Signs with the secret key given in hexadecimal; false for a malformed key.
bool SignPackage(const std::string& versionAnswer, const std::string& package, const std::string& secretKeyHex,
                 std::string* signature);

// A new key pair, both in hexadecimal.
bool NewSigningKey(std::string* secretKeyHex, std::string* publicKeyHex);

// The public key that belongs to a secret key (both hexadecimal).
bool PublicKeyOf(const std::string& secretKeyHex, std::string* publicKeyHex);

// Hexadecimal text <-> bytes. FromHex ignores surrounding blanks and line
// ends and wants exactly the given number of bytes.
std::string ToHex(const std::string& bytes);
bool FromHex(const std::string& hex, size_t bytes, std::string* out);
