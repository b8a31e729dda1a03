// File archives of packages: the tar compression option chosen by the
// archive name. Extraction and listing are Tolvan methods (app/tolvan.h).
#pragma once

#include "core/i-string.h"

namespace corvel {

// " --gzip " for .tgz/.tar.gz, " -p --bzip2 " for .tbz/.tbz2/.tar.bz2,
// " --use-compress-program=lz4 " for .lz4/.tar.lz4 (GNU tar has no lz4
// switch of its own), " --xz " for .txz/.tar.xz (any case, tested in that
// order); empty for any other name.
String archiveCompressionOption(const String& archive);

}  // namespace corvel
