#include "run/console.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace sga {

namespace {

// The terminal being waited on, for the signal handler; only ever set by waitForKey.
volatile sig_atomic_t terminalFd = -1;
termios savedSettings;

constexpr int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreAndReraise(int signal) {
  if (terminalFd >= 0) {
    tcsetattr(terminalFd, TCSANOW, &savedSettings);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void waitForKey() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return;  // no controlling terminal: nobody to wait for
  }
  if (tcgetattr(fd, &savedSettings) != 0) {
    close(fd);
    return;
  }

  struct sigaction action {};
  action.sa_handler = restoreAndReraise;
  sigemptyset(&action.sa_mask);
  struct sigaction previous[std::size(RESTORING_SIGNALS)];
  for (std::size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i) {
    sigaction(RESTORING_SIGNALS[i], &action, &previous[i]);
  }
  terminalFd = fd;

  termios raw = savedSettings;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSAFLUSH, &raw) == 0) {
    char key = 0;
    while (read(fd, &key, 1) < 0 && errno == EINTR) {
    }
  }

  // Discard the rest of a multi-byte key so it does not reach the shell.
  tcsetattr(fd, TCSAFLUSH, &savedSettings);
  terminalFd = -1;
  for (std::size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i) {
    sigaction(RESTORING_SIGNALS[i], &previous[i], nullptr);
  }
  close(fd);
}

}  // namespace sga
