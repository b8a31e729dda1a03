// Shell quoting: the one way an outside value is placed on a command line.
#pragma once

#include "core/i-string.h"

namespace corvel {

// Turns any text into one literal POSIX shell word: the text inside single
// quotes, each ' written as '\'' . The empty text becomes ''.
String shellQuote(const String& text);

}  // namespace corvel
