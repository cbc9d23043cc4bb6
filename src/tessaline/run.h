// The program's entry: start-up, credential lookup, connection and walk.
#ifndef TESSALINE_TESSALINE_RUN_H_
#define TESSALINE_TESSALINE_RUN_H_

namespace tessaline {

// Runs the program with its command line and returns the exit status
// (or ends the process itself, for fatal lines and information requests).
int Main(int argc, char** argv);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_RUN_H_
