#include "core/i-debug.h"

namespace corvel {

int debugLevel = 0;

}  // namespace corvel
