// The program's entry: start-up, credential lookup, connection and walk.
#ifndef TESSALINE_TESSALINE_RUN_H_
#define TESSALINE_TESSALINE_RUN_H_

#include "application/core/file_tree.h"

namespace tessaline {

// Runs the program with its command line and returns the exit status, or
// ends the process itself for fatal lines, information requests and an
// unparsable command line. `legal_notices` is the tree printed by -legal.
int Main(int argc, char** argv, const FileTree& legal_notices);

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_RUN_H_
