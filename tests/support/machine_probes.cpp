// What the tests need of their machine, run the way the tests run it.
#include "support/machine_probes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace support {

namespace {

struct Ran {
  int status = -1;  // the wait status; -1: not started
  std::string output;  // standard output and error together
};

// `argv` run to its end with standard input from /dev/null.
Ran RunCapturing(const std::vector<std::string>& argv) {
  Ran ran;
  int pipeEnds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the program run; the copies dup2 makes on 1
  // and 2 do not carry the flag and stay open.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return ran;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    execv(words[0], words.data());
    // Reached only when execv failed. _exit ends the child without running the exit handlers and
    // buffers it copied from the test process.
    _exit(127);
  }
  // The parent's write end has to go before the reading starts, or read would never report the end
  // of the output.
  close(pipeEnds[1]);
  if (child < 0) {
    close(pipeEnds[0]);
    return ran;
  }
  char buffer[4096];
  // Reading to the end comes before waitpid: a child that writes more than the pipe holds would
  // block and never exit if it were waited for first.
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) ran.output.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  close(pipeEnds[0]);
  while (waitpid(child, &ran.status, 0) < 0 && errno == EINTR) {
  }
  return ran;
}

bool Succeeded(const Ran& ran) { return ran.status >= 0 && WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0; }

// The last line of what a command said, for a reason in one line.
std::string LastLine(const std::string& output) {
  // Empty lines are passed over, so output ending in blank lines still gives its last real
  // message.
  std::string line, last;
  std::istringstream lines(output);
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  return last.empty() ? "no message" : last;
}

std::string CapabilityName(int capability) {
  switch (capability) {
    case 6: return "CAP_SETGID";
    case 7: return "CAP_SETUID";
    case 12: return "CAP_NET_ADMIN";
    default: return "capability " + std::to_string(capability);
  }
}

// The hexadecimal mask after `field` ("CapPrm:") in a /proc/PID/status text.
std::string StatusField(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(field, 0) == 0) {
      // For "CapPrm:\t00000000000000c0" the search starts behind the colon, skips the tab and
      // gives "00000000000000c0".
      size_t start = line.find_first_not_of(" \t", field.size());
      return start == std::string::npos ? "" : line.substr(start);
    }
  return "";
}

}  // namespace

// The && stops the script at the first failure, so its exit code tells whether everything was set
// up. `setup` must hold a command, since the shell rejects a line that ends in &&.
std::string NetworkNamespaceScript(const std::string& setup) { return "ip link set lo up && " + setup; }

std::string NetworkNamespaceUnavailable(const std::string& setup) {
  if (geteuid() != 0) return "needs root for a network namespace of its own";
  if (access("/usr/bin/unshare", X_OK) != 0) return "unshare is not installed";
  if (system("command -v ip >/dev/null && command -v sysctl >/dev/null") != 0) return "ip or sysctl is not installed";
  const std::string script = NetworkNamespaceScript(setup);
  // The cheap checks above give precise reasons; this run is the real proof. The namespace
  // disappears with the shell, so nothing is left configured on the host.
  Ran ran = RunCapturing({"/usr/bin/unshare", "-n", "/bin/sh", "-c", script});
  if (Succeeded(ran)) return "";
  return "no network namespace can be set up here (`" + script + "` in unshare -n: " + LastLine(ran.output) + ")";
}

std::string CapabilitiesKeptBySetpriv(const std::vector<std::string>& options, const std::vector<int>& gone) {
  if (geteuid() != 0) return "needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is not installed";
  std::vector<std::string> command{"/usr/bin/setpriv"};
  command.insert(command.end(), options.begin(), options.end());
  // /proc/self is the process that reads it, so cat reports the capabilities it was itself left
  // with after setpriv started it.
  command.insert(command.end(), {"/bin/cat", "/proc/self/status"});
  Ran ran = RunCapturing(command);
  std::string written = "setpriv";
  for (const std::string& option : options) written += " " + option;
  if (!Succeeded(ran)) return written + " fails here: " + LastLine(ran.output);
  const std::string permitted = StatusField(ran.output, "CapPrm:");
  // Bit n of the mask stands for capability n: c0 has bits 6 and 7 set, so CAP_SETGID and
  // CAP_SETUID are both still permitted.
  const unsigned long long mask = std::strtoull(permitted.c_str(), nullptr, 16);
  for (int capability : gone)
    if (mask & (1ULL << capability))
      return written + " leaves " + CapabilityName(capability) + " permitted here (CapPrm " + permitted +
             ", CapInh " + StatusField(ran.output, "CapInh:") + "): root would be given up after all";
  return "";
}

std::string WineUnavailable(const std::string& wine64) {
  // `wine64` has to be a path, as neither access nor execv searches PATH.
  if (wine64.empty() || access(wine64.c_str(), X_OK) != 0) return "wine64 is not installed (apt-get install wine64)";
  Ran ran = RunCapturing({wine64, "--version"});
  if (Succeeded(ran)) return "";
  return wine64 + " --version fails: " + LastLine(ran.output);
}

}  // namespace support
