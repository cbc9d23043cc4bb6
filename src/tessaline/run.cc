#include "tessaline/run.h"

namespace tessaline {

int Main(int, char**) { return 0; }

}  // namespace tessaline
