// The program-wide debug level. Traces are written to standard error only
// when it is above 1; the option parser raises it.
#pragma once

namespace corvel {

extern int debugLevel;

}  // namespace corvel
