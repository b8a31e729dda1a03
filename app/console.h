// Console helpers that do not need the application object. The message
// routines, prompts, progress line and markup are methods of Tolvan
// (app/tolvan.h), implemented in app/console.cpp.
#pragma once

namespace corvel {

// Flushes standard output, then standard error: the C streams first, then
// the C++ stream objects.
void flushAll();

}  // namespace corvel
