/*
 * Passes the command line to Main and exits with its result.
 */
#include "token/token_program.h"

int main(int argc, char** argv) { return tessaline::token::Main(argc, argv); }
