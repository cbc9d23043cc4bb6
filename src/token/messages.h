// tessaline-token's lines on standard error (which the journal keeps when
// it runs under tessaline's unit): local date and time, the program's
// name, the message. Never a secret.
#ifndef TESSALINE_TOKEN_MESSAGES_H_
#define TESSALINE_TOKEN_MESSAGES_H_

#include <string_view>

namespace tessaline::token {

// "YYYY/MM/DD HH:MM:SS tessaline-token: <message>" and a newline, in one
// write.
void Say(std::string_view message);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_MESSAGES_H_
