// The two stored renderings of the project's QR code: a PNG image and a
// drawing in UTF-8 block characters. They show the same code.
#pragma once

#include <cstddef>

namespace corvel::getopt {

extern const unsigned char qrCodePng[];
extern const std::size_t qrCodePngSize;

// 19 lines, each ended by a newline.
extern const char* const qrCodeText;

}  // namespace corvel::getopt
