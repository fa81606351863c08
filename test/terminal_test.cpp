// The final key wait, on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "support/cases.hpp"
#include "support/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// The program running on the slave side of a fresh pseudo-terminal.
struct TerminalRun {
  int master = -1;
  pid_t pid = -1;
  std::string screen;  ///< everything the program has shown so far
};

/// The settings of a fresh pseudo-terminal.
termios freshSettings() {
  int master = -1;
  int slave = -1;
  termios settings{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &settings);
    close(slave);
    close(master);
  }
  return settings;
}

TerminalRun startOnTerminal(const TempDir& work, termios settings) {
  TerminalRun run;
  run.pid = forkpty(&run.master, nullptr, &settings, nullptr);
  if (run.pid == 0) {
    if (chdir(work.path().c_str()) == 0) {
      execl(SGA_BINARY, SGA_BINARY, "4", "12", "0", "75", "5", "3", "1", nullptr);
    }
    _exit(127);
  }
  return run;
}

/// Reads what the terminal shows until `done` holds, the program's side is closed, or ten
/// seconds pass; returns whether `done` holds.
template <typename Done>
bool readUntil(TerminalRun& run, Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < deadline) {
    pollfd ready{run.master, POLLIN, 0};
    if (poll(&ready, 1, 20) > 0) {
      char buffer[4096];
      const ssize_t n = read(run.master, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      run.screen.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return done();
}

bool echoIsOff(const TerminalRun& run) {
  termios settings{};
  return tcgetattr(run.master, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

struct Ending {
  const char* name;
  const char* typed;  ///< bytes typed at the terminal, or nullptr to send `signal`
  int signal;         ///< signal sent when nothing is typed, and the one expected to end it

  friend std::ostream& operator<<(std::ostream& out, const Ending& ending) {
    return out << ending.name;
  }
};

class KeyWait : public testing::TestWithParam<Ending> {};

TEST_P(KeyWait, ShowsTheMessageWaitsWithoutEchoAndRestoresTheTerminal) {
  const Ending& ending = GetParam();
  TempDir work;
  const termios before = freshSettings();
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  TerminalRun run = startOnTerminal(work, before);
  ASSERT_GT(run.pid, 0);

  ASSERT_TRUE(readUntil(run, [&] { return run.screen.find("Finished ...") != std::string::npos; }))
      << run.screen;
  ASSERT_TRUE(readUntil(run, [&] { return echoIsOff(run); }));

  // Still waiting: the program has not exited on its own.
  int status = 0;
  EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0);

  const std::size_t shown = run.screen.size();
  if (ending.typed != nullptr) {
    ASSERT_GT(write(run.master, ending.typed, std::strlen(ending.typed)), 0);
  } else {
    kill(run.pid, ending.signal);
  }
  ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
  if (ending.signal == 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal) << status;
  }

  termios after{};
  ASSERT_EQ(tcgetattr(run.master, &after), 0);
  EXPECT_TRUE(sameSettings(before, after));

  readUntil(run, [] { return false; });  // the rest, up to the closed terminal
  EXPECT_EQ(run.screen.substr(shown), "") << "shown after the closing message";
  close(run.master);
}

INSTANTIATE_TEST_SUITE_P(Endings, KeyWait,
                         testing::Values(Ending{"letter", "x", 0}, Ending{"arrow_key", "\x1b[A", 0},
                                         Ending{"ctrl_c", "\x03", SIGINT},
                                         Ending{"terminate", nullptr, SIGTERM},
                                         Ending{"hangup", nullptr, SIGHUP}),
                         CaseName{});

TEST(KeyWait, DoesNotWaitWithoutAControllingTerminal) {
  TempDir work;
  const ProcessResult result =
      runProcess(SGA_BINARY, {"4", "12", "0", "75", "5", "3", "1"}, work.path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.out.ends_with("\n\nFinished ..."));
}

}  // namespace
