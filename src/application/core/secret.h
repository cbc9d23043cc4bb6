// Passwords and access tokens in memory: held in one buffer that is
// overwritten before it is given back, so a secret does not linger in
// freed memory once it has been used.
#ifndef TESSALINE_APPLICATION_CORE_SECRET_H_
#define TESSALINE_APPLICATION_CORE_SECRET_H_

#include <string>
#include <string_view>

#include "application/core/result.h"

namespace tessaline::core {

// Overwrites every byte the string owns (its whole capacity, not only its
// size) with zeros the compiler may not leave out, then empties it.
void WipeString(std::string& text);

// A password or token. Moving it leaves nothing behind in the source;
// destroying it wipes its bytes.
class Secret {
 public:
  Secret() = default;
  // Takes the bytes over and wipes whatever the argument still holds.
  explicit Secret(std::string&& text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { WipeString(text_); }

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Asks the kernel not to write a core file of this process and not to let
// other processes of the same user trace it or read its memory. A program
// that has been started again (exec) is dumpable as usual.
Error MakeProcessUndumpable();

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_SECRET_H_
