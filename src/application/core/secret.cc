#include "application/core/secret.h"

#include <errno.h>
#include <string.h>
#include <sys/prctl.h>

#include <utility>

#include "application/core/system_error.h"

namespace tessaline::core {

void WipeString(std::string& text) {
  // Growing to the capacity reallocates nothing and makes every owned
  // byte part of the string, short-string buffer included.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

Secret::Secret(std::string&& text) : text_(std::move(text)) {
  // A short string is copied, not taken over: its old bytes stay behind.
  WipeString(text);
}

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {
  WipeString(other.text_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    WipeString(text_);
    text_ = std::move(other.text_);
    WipeString(other.text_);
  }
  return *this;
}

Error MakeProcessUndumpable() {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return Error("prctl PR_SET_DUMPABLE: " + ErrnoText(errno));
  }
  return Ok();
}

}  // namespace tessaline::core
