/*
 * Gives OpenSSL a source/sink BIO whose callbacks go straight to send and recv on a socket. The
 * descriptor travels in the BIO's data pointer, and one method table, built on first use, serves
 * every BIO. No destroy callback is set, so freeing a BIO leaves the descriptor open.
 */
#include "imap/socket_bio.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstdint>

namespace tessaline::imap {
namespace {

int SocketOf(BIO* bio) {
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int SocketWrite(BIO* bio, const char* data, int size) {
  // Flags left from an earlier call would make a hard failure look like one to retry.
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(SocketOf(bio), data, size, MSG_NOSIGNAL);
  if (sent < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t received = ::recv(SocketOf(bio), data, size, 0);
  if (received < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(received);
}

long SocketControl(BIO*, int command, long, void*) {
  // Writes go straight to the socket, so there is nothing to flush; every
  // other request is unsupported.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
  // OpenSSL refuses to read or write a BIO that is not marked initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  // The static initializer runs once, even with several threads; a null result is kept too, so
  // later calls fail alike.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                 "tessaline socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_ctrl(m, SocketControl);
    BIO_meth_set_create(m, SocketCreate);
    return m;
  }();
  return method;
}

}  // namespace

core::Result<BioPtr> NewSocketBio(int fd) {
  const BIO_METHOD* method = SocketMethod();
  if (method == nullptr) {
    return core::Error(TakeOpenSslError("cannot create socket BIO method"));
  }
  BioPtr bio(BIO_new(method));
  if (!bio) return core::Error(TakeOpenSslError("cannot create socket BIO"));
  BIO_set_data(bio.get(), reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return bio;
}

}  // namespace tessaline::imap
