/*
 * Wraps the compiled-in legal notices and returns the run's result as exit status.
 */
#include "application/core/legal_notices.h"
#include "tessaline/run.h"

int main(int argc, char** argv) {
  const tessaline::core::EmbeddedFileTree legal_notices(
      tessaline::core::CompiledLegalNoticeFiles(), "legal-notices");
  return tessaline::Main(argc, argv, legal_notices);
}
