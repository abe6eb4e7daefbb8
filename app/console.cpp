#include "app/console.h"

namespace ionlog::app {

void UseParentConsole() {}

}  // namespace ionlog::app
