#include "tessaline/run.h"

int main(int argc, char** argv) { return tessaline::Main(argc, argv); }
