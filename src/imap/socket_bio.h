// An OpenSSL BIO over a socket that never raises SIGPIPE: a server that
// closes its end while a command is written must fail the write, not end
// the process.
#ifndef TESSALINE_IMAP_SOCKET_BIO_H_
#define TESSALINE_IMAP_SOCKET_BIO_H_

#include "application/core/result.h"
#include "imap/openssl_handles.h"

namespace tessaline::imap {

// A BIO reading and writing the non-blocking socket `fd`, which stays
// owned by the caller and must outlive the BIO. A read or write that would
// block sets the BIO's retry flags, as OpenSSL expects.
core::Result<BioPtr> NewSocketBio(int fd);

}  // namespace tessaline::imap

#endif  // TESSALINE_IMAP_SOCKET_BIO_H_
