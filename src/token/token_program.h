// tessaline-token: gets and keeps the OAuth 2.0 tokens tessaline signs in
// with, for -password-command. Called with -authorize once, by hand, to
// sign in; called bare by tessaline before every sign-in, it prints a
// valid access token.
#ifndef TESSALINE_TOKEN_TOKEN_PROGRAM_H_
#define TESSALINE_TOKEN_TOKEN_PROGRAM_H_

namespace tessaline::token {

// Runs the program; returns its exit status (0, 1 after a fatal line on
// standard error, 2 after a usage error).
int Main(int argc, char** argv);

}  // namespace tessaline::token

#endif  // TESSALINE_TOKEN_TOKEN_PROGRAM_H_
