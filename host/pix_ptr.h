// An owning pointer to a Leptonica image, for the host's readers, writers
// and pictures.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;
