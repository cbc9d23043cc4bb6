// A deleter for std::unique_ptr that calls a C library's free function,
// so each handle type of OpenSSL or ICU needs one alias line:
//   using SslPtr = std::unique_ptr<SSL, FreeWith<SSL_free>>;
#ifndef TESSALINE_APPLICATION_CORE_FREE_WITH_H_
#define TESSALINE_APPLICATION_CORE_FREE_WITH_H_

namespace tessaline::core {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_FREE_WITH_H_
