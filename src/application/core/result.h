// Error values returned beside results. No exception crosses a library
// boundary: an operation that can fail returns an Error or a Result<T>.
#ifndef TESSALINE_APPLICATION_CORE_RESULT_H_
#define TESSALINE_APPLICATION_CORE_RESULT_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tessaline::core {

// What a failure means beyond its text, set where it is known and kept
// through every Wrap, so that callers decide on the kind and never on the
// words.
enum class ErrorKind {
  kOrdinary,     // the operation failed; the next one may not
  kNonexistent,  // what it names does not exist (a mailbox refused
                 // [NONEXISTENT])
  kAccountLost,  // the account cannot be reached for the rest of the run
  kNameRefused,  // the file system refused the name, not the destination
  kMailboxChanged,  // the mailbox's UIDVALIDITY is not the one remembered
};

// An error is a message text and a kind; an empty Error means success (`Ok()`).
// Context is added in front of the cause, separated by ": ", so "imap
// reconnect" wrapping "connection refused" reads "imap reconnect:
// connection refused". A returned Error must not be dropped: a caller
// that has a reason to ignore one says so with a (void) cast and a comment.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOrdinary)
      : failed_(true), kind_(kind), message_(std::move(message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }
  // kOrdinary for success.
  ErrorKind kind() const { return kind_; }
  // The same message with another kind.
  Error WithKind(ErrorKind kind) const {
    if (!failed_) return *this;
    return Error(message_, kind);
  }

  // Returns "context: message". Wrapping success yields success.
  Error Wrap(std::string_view context) const {
    if (!failed_) return *this;
    std::string text(context);
    text += ": ";
    text += message_;
    return Error(std::move(text), kind_);
  }

 private:
  bool failed_ = false;
  ErrorKind kind_ = ErrorKind::kOrdinary;
  std::string message_;
};

// Success: `return Ok();`.
inline Error Ok() { return Error{}; }

// A value or an error. Construct from a T for success, from an Error for
// failure (constructing from a successful Error is a programming fault and
// yields an error "unknown error").
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {  // NOLINT
    if (error_.ok()) error_ = Error("unknown error");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_RESULT_H_
