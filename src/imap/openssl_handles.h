// Owning handles for the OpenSSL objects of a connection.
#ifndef TESSALINE_IMAP_OPENSSL_HANDLES_H_
#define TESSALINE_IMAP_OPENSSL_HANDLES_H_

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "application/core/free_with.h"
#include "application/core/unique_fd.h"

namespace tessaline::imap {

using SslContextPtr = std::unique_ptr<SSL_CTX, core::FreeWith<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, core::FreeWith<SSL_free>>;
using BioPtr = std::unique_ptr<BIO, core::FreeWith<BIO_free_all>>;

// The text of the oldest error in OpenSSL's queue of this thread, or
// `fallback` when the queue is empty; the queue is cleared.
std::string TakeOpenSslError(const std::string& fallback);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_OPENSSL_HANDLES_H_
