#include "application/core/legal_notices.h"
#include "tessaline/run.h"

int main(int argc, char** argv) {
  const tessaline::EmbeddedFileTree legal_notices(
      tessaline::CompiledLegalNoticeFiles(), "legal-notices");
  return tessaline::Main(argc, argv, legal_notices);
}
