// Printing the legal notices carried by the program.
#ifndef TESSALINE_APPLICATION_CORE_LEGAL_NOTICES_H_
#define TESSALINE_APPLICATION_CORE_LEGAL_NOTICES_H_

#include <span>

#include "application/core/file_tree.h"
#include "application/core/output.h"
#include "application/core/result.h"

namespace tessaline::core {

// Prints every file of `tree`, depth first with each folder's entries in
// byte order, as "# <path>", an empty line, the file's bytes and a
// newline. A file that cannot be opened ends the walk with its error;
// write failures and folders that cannot be listed are passed over.
Error PrintLegalNotices(const FileTree& tree, Output& output);

// The notice files compiled into the program, all under "legal-notices/".
// Defined by the file the build generates from the installed packages.
std::span<const EmbeddedFile> CompiledLegalNoticeFiles();

}  // namespace tessaline::core

#endif  // TESSALINE_APPLICATION_CORE_LEGAL_NOTICES_H_
