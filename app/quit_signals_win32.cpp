/*
 * On Windows no quit signals are watched, so the function does nothing.
 */
#include "app/quit_signals.h"

namespace ionlog::app {

void OnQuitSignals(QObject*, std::function<void()>) {}

}  // namespace ionlog::app
