// Certificates for TLS servers in the tests, generated with OpenSSL once
// per process into a temporary directory that is removed at exit.
//
//   server             signed by the test CA, for DNS:localhost and
//                      IP:127.0.0.1: a client trusting ca_file accepts it.
//   untrusted_server   for the same names, but signed by a second CA that
//                      nobody trusts: verification must fail.
//   wrong_host_server  signed by the test CA, for DNS:wrong.invalid only:
//                      host-name verification must fail.
//
// Keys are ECDSA P-256, unencrypted PEM; certificates are PEM and valid
// from a day before generation for ten years. Point SSL_CERT_FILE at
// ca_file to make the program trust the test CA.
#ifndef TESSALINE_TESTS_SUPPORT_TEST_CA_H_
#define TESSALINE_TESTS_SUPPORT_TEST_CA_H_

#include <memory>
#include <string>

namespace tessaline::testing {

struct CertificatePair {
  std::string cert_file;  // PEM certificate (the leaf only)
  std::string key_file;   // PEM private key, mode 0600
};

struct TestCertificates {
  std::string directory;  // holds every file below
  std::string ca_file;    // PEM certificate of the trusted test CA
  CertificatePair server;
  CertificatePair untrusted_server;
  CertificatePair wrong_host_server;
};

// Generates the files on the first call (thread-safe) and returns the
// same paths afterwards. Throws std::runtime_error with OpenSSL's reason
// if generation fails, which the test framework reports as a failure.
const TestCertificates& GetTestCertificates();

// An OpenSSL server context (an SSL_CTX, kept opaque) that presents
// `certificate`, for the tests' TLS servers. Throws std::runtime_error
// when it cannot be made.
std::shared_ptr<void> ServerTlsContext(const CertificatePair& certificate);

}  // namespace tessaline::testing

#endif  // TESSALINE_TESTS_SUPPORT_TEST_CA_H_
