#include "app/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace ionlog::app {
namespace {

// The handler may only write a byte; the event loop reads it on the other end.
int g_signalSocket[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signalSocket[0], &byte, 1);
  errno = saved;
}

}  // namespace

void OnQuitSignals(QObject* context, std::function<void()> onSignal) {
  if (g_signalSocket[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSocket) != 0) {
    return;  // the signals keep their default: the program ends at once
  }
  auto* notifier = new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context,
                   [onSignal = std::move(onSignal)] {
                     char bytes[16];
                     while (::read(g_signalSocket[1], bytes, sizeof bytes) > 0) {
                     }
                     onSignal();
                   });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace ionlog::app
