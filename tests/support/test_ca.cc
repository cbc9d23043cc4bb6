/*
 * Builds two small certificate authorities and three server certificates in a temporary directory,
 * and turns a certificate and key on disk into an OpenSSL server context. The first
 * GetTestCertificates call constructs a static CertificateDirectory, whose constructor runs
 * Generate; later calls return the stored paths. Each certificate is filled in, extended and then
 * signed, in that order. OpenSSL failures during generation pass through Check, which turns the
 * error queue into an exception, and smart pointers free the OpenSSL objects on that path.
 */
#include "support/test_ca.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "application/core/free_with.h"

namespace tessaline::testing {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, core::FreeWith<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, core::FreeWith<X509_free>>;
using BioPtr = std::unique_ptr<BIO, core::FreeWith<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, core::FreeWith<BN_free>>;
using ExtensionPtr =
    std::unique_ptr<X509_EXTENSION, core::FreeWith<X509_EXTENSION_free>>;

// Both constants are in plain units so that their product, 3650 * 86400 = 315360000 seconds, still
// fits a 32-bit long.
constexpr long kOneDay = 24 * 60 * 60;
constexpr long kValidDays = 3650;

// Drains this thread's OpenSSL error queue, oldest entry first, so the message has the full chain
// of causes and no stale entry shows up in a later error.
[[noreturn]] void ThrowOpenSslError(const std::string& what) {
  std::string text = "test CA: " + what;
  char reason[256];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  throw std::runtime_error(text);
}

void Check(bool ok, const std::string& what) {
  if (!ok) ThrowOpenSslError(what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "generating a P-256 key");
  return key;
}

// Builds the extension from its OpenSSL configuration text. The context supplies the issuer and
// subject that values such as "hash" and "keyid:always" are computed from. X509_add_ext stores a
// copy, so the local extension is still freed here; -1 appends it after the existing ones.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  Check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1,
        std::string("adding extension ") + OBJ_nid2sn(nid));
}

// A certificate for `key` named `common_name`. Without an issuer it is a
// self-signed CA; with one it is a server certificate for `alt_names`
// (an OpenSSL subjectAltName value such as "DNS:localhost").
CertPtr NewCertificate(const char* common_name, EVP_PKEY* key,
                       X509* issuer_cert, EVP_PKEY* issuer_key,
                       const char* alt_names) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "allocating a certificate");
  X509* x = cert.get();

  // A random 63-bit serial is never negative and makes it very unlikely that two certificates from
  // one CA share a number.
  BignumPtr serial(BN_new());
  Check(
      serial != nullptr &&
          BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
          BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)),
      "choosing a serial number");

  // The name belongs to the certificate and must not be freed. Starting the validity a day back
  // keeps the certificate usable when clocks differ slightly.
  X509_NAME* name = X509_get_subject_name(x);
  Check(X509_set_version(x, X509_VERSION_3) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(x), -kOneDay) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x), kValidDays * kOneDay) !=
                nullptr &&
            X509_NAME_add_entry_by_txt(
                name, "CN", MBSTRING_ASC,
                reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                0) == 1 &&
            X509_set_pubkey(x, key) == 1,
        "filling in a certificate");

  // Without an issuer the certificate acts as its own, so its subject name and public key must
  // already be set before the steps below read them.
  const bool is_ca = issuer_cert == nullptr;
  X509* issuer = is_ca ? x : issuer_cert;
  Check(X509_set_issuer_name(x, X509_get_subject_name(issuer)) == 1,
        "setting the issuer");
  // The subject key identifier has to come first: for a self-signed certificate, the authority key
  // identifier is copied from the one just added to x.
  AddExtension(x, issuer, NID_subject_key_identifier, "hash");
  AddExtension(x, issuer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    AddExtension(x, issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x, issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(x, issuer, NID_ext_key_usage, "serverAuth");
    // Clients match the host or address against these names, so alt_names must not be null when an
    // issuer is given.
    AddExtension(x, issuer, NID_subject_alt_name, alt_names);
  }
  // Signing comes last because the signature covers all the fields and extensions; a change made
  // after it would invalidate the certificate. A CA signs with its own key and ignores issuer_key.
  Check(X509_sign(x, is_ca ? key : issuer_key, EVP_sha256()) > 0,
        "signing a certificate");
  return cert;
}

// The flush is part of the check because file output is buffered: a full disk may show up only
// when the bytes are pushed out.
void WriteCertificate(X509* cert, const std::string& path) {
  BioPtr out(BIO_new_file(path.c_str(), "w"));
  Check(out != nullptr && PEM_write_bio_X509(out.get(), cert) == 1 &&
            BIO_flush(out.get()) == 1,
        "writing " + path);
}

void WriteKey(EVP_PKEY* key, const std::string& path) {
  // Created 0600 from the start: a server may refuse a readable key.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  Check(fd >= 0, "creating " + path);
  // BIO_CLOSE hands fd to the BIO, which closes it when freed. If no BIO could be made, nobody
  // owns fd yet and it is closed by hand.
  BioPtr out(BIO_new_fd(fd, BIO_CLOSE));
  if (out == nullptr) close(fd);
  Check(out != nullptr &&
            PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0,
                                     nullptr, nullptr) == 1 &&
            BIO_flush(out.get()) == 1,
        "writing " + path);
}

// Makes a fresh key and a certificate signed by the given CA. The name serves as both common name
// and file stem: "server" gives server.pem and server-key.pem. It must be unique within the
// directory, since WriteKey refuses to replace an existing file.
CertificatePair WriteServer(const std::string& directory, const char* name,
                            X509* ca_cert, EVP_PKEY* ca_key,
                            const char* alt_names) {
  KeyPtr key = NewKey();
  CertPtr cert = NewCertificate(name, key.get(), ca_cert, ca_key, alt_names);
  CertificatePair pair{directory + "/" + name + ".pem",
                       directory + "/" + name + "-key.pem"};
  WriteCertificate(cert.get(), pair.cert_file);
  WriteKey(key.get(), pair.key_file);
  return pair;
}

// Both CA keys exist only in memory and are freed on return, so no further certificate can be
// signed by these authorities later.
TestCertificates Generate(const std::string& directory) {
  constexpr char kLocalNames[] = "DNS:localhost,IP:127.0.0.1";
  TestCertificates result;
  result.directory = directory;

  KeyPtr ca_key = NewKey();
  CertPtr ca = NewCertificate("tessaline test CA", ca_key.get(), nullptr,
                              nullptr, nullptr);
  result.ca_file = directory + "/ca.pem";
  WriteCertificate(ca.get(), result.ca_file);
  result.server =
      WriteServer(directory, "server", ca.get(), ca_key.get(), kLocalNames);
  result.wrong_host_server =
      WriteServer(directory, "wrong-host-server", ca.get(), ca_key.get(),
                  "DNS:wrong.invalid");

  // The second CA's certificate is not written to disk. The server it signs has the right names,
  // so verification fails on trust alone.
  KeyPtr other_key = NewKey();
  CertPtr other_ca = NewCertificate("tessaline untrusted CA", other_key.get(),
                                    nullptr, nullptr, nullptr);
  result.untrusted_server =
      WriteServer(directory, "untrusted-server", other_ca.get(),
                  other_key.get(), kLocalNames);
  return result;
}

// Owns the directory; only the process that made it removes it, so a
// forked child that exits normally leaves the parent's files alone.
class CertificateDirectory {
 public:
  CertificateDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/tessaline-certs-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("test CA: mkdtemp failed");
    }
    path_ = pattern;
    // A destructor does not run for an object whose constructor threw, so a half-filled directory
    // has to be removed here before the error goes on.
    try {
      certificates_ = Generate(path_);
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~CertificateDirectory() {
    if (getpid() == owner_) Remove();
  }
  CertificateDirectory(const CertificateDirectory&) = delete;
  CertificateDirectory& operator=(const CertificateDirectory&) = delete;

  const TestCertificates& certificates() const { return certificates_; }

 private:
  void Remove() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Recorded before the constructor body runs. A forked child inherits this value, while its own
  // getpid() differs.
  pid_t owner_ = getpid();
  std::string path_;
  TestCertificates certificates_;
};

}  // namespace

// If construction throws, the static stays uninitialized and the next call tries again with a new
// directory.
const TestCertificates& GetTestCertificates() {
  static const CertificateDirectory directory;
  return directory.certificates();
}

std::shared_ptr<void> ServerTlsContext(const CertificatePair& certificate) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  // Ownership is taken before the files are loaded, so the throw below also frees the context. The
  // deleter restores the type hidden behind void.
  std::shared_ptr<void> owner(
      context, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
  // The certificate goes in first; OpenSSL then checks the private key against it and fails on a
  // mismatched pair.
  if (SSL_CTX_use_certificate_file(context, certificate.cert_file.c_str(),
                                   SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, certificate.key_file.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the server certificate");
  }
  return owner;
}

}  // namespace tessaline::testing
