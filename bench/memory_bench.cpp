// Idle memory of the real program beside a minimal plain-C server doing the same work per
// connection (the floor), each served one at a time and with --parallel. All run headless:
// standard input and output /dev/null. Each is measured once it listens and has been idle
// a moment, and again after one connection.
// PSS divides shared library pages among the processes mapping them; RSS counts them whole.
// The private figure leaves out the pages another process maps too. A page of libc that
// no other process on the machine has touched just then counts as private all the same:
// from one run to the next that moves the figure by up to 44 kB on a quiet machine. The
// own figure also leaves out the shared libraries' clean pages, so it moves only with the
// program itself: the program file's pages and every page written.
// Usage: memory_bench [runs] [path of relmark] [path of the floor server]
//        memory_bench --mappings [--parallel] [path of relmark]   (PSS and private pages per mapping)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

constexpr auto IdleSettle = 500ms;
constexpr auto StartLimit = 5s;

struct Figures {
  long vmRssKb = -1;
  long pssKb = -1;
  long privateDirtyKb = -1;
  long anonymousKb = -1;
  long privateKb = -1;  // Private_Clean + Private_Dirty
  long ownKb = -1;      // the same without the shared libraries' Private_Clean
};


// A child with standard input and output on /dev/null, killed and reaped at the end.
class HeadlessChild {
 public:
  HeadlessChild(const std::string& program, bool parallel, uint16_t port, const std::string& directory) {
    std::string portText = std::to_string(port);
    char option[] = "--parallel";
    char* argv[] = {const_cast<char*>(program.c_str()), parallel ? option : portText.data(),
                    parallel ? portText.data() : nullptr, nullptr};
    pid_ = fork();
    if (pid_ != 0) return;
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(directory.c_str()) != 0)
      _exit(126);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execv(argv[0], argv);
    _exit(127);
  }
  HeadlessChild(const HeadlessChild&) = delete;
  HeadlessChild& operator=(const HeadlessChild&) = delete;
  ~HeadlessChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_t Pid() const { return pid_; }
  bool Running() const {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

std::string ProcPath(pid_t pid, const std::string& entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// Whether a socket in the state LISTEN holds `port` (the port was free, so it is the child's).
bool Listening(uint16_t port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
      size_t colon = local.rfind(':');
      if (colon != std::string::npos && std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  return false;
}

// Every thread of the process asleep (in accept, poll, sigwait, nanosleep).
bool AllThreadsAsleep(pid_t pid) {
  DIR* tasks = opendir(ProcPath(pid, "task").c_str());
  if (!tasks) return false;
  bool asleep = true;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(ProcPath(pid, "task/" + std::string(entry->d_name) + "/stat"));
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos || all.compare(close + 1, 3, " S ") != 0) asleep = false;
  }
  closedir(tasks);
  return asleep;
}

bool WaitUntilIdle(const HeadlessChild& child, uint16_t port) {
  const Clock::time_point deadline = Clock::now() + StartLimit;
  while (!Listening(port)) {
    if (!child.Running() || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(IdleSettle);
  while (!AllThreadsAsleep(child.Pid())) {
    if (Clock::now() >= deadline + IdleSettle) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

long Field(const std::string& path, const std::string& key) {
  std::ifstream file(path);
  std::string name;
  while (file >> name) {
    if (name == key) {
      long value = -1;
      file >> value;
      return value;
    }
    file.ignore(1 << 20, '\n');
  }
  return -1;
}

// The Private_Clean of the shared libraries' mappings, from smaps.
long SharedLibraryCleanKb(pid_t pid) {
  std::ifstream smaps(ProcPath(pid, "smaps"));
  std::string line;
  bool library = false;
  long total = 0;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string permissions, offset, device, inode, name;
      fields >> permissions >> offset >> device >> inode;
      std::getline(fields >> std::ws, name);
      library = name.find(".so") != std::string::npos;
    } else if (library && first == "Private_Clean:") {
      long value = 0;
      fields >> value;
      total += value;
    }
  }
  return total;
}

Figures Measure(pid_t pid) {
  Figures figures;
  figures.vmRssKb = Field(ProcPath(pid, "status"), "VmRSS:");
  const std::string rollup = ProcPath(pid, "smaps_rollup");
  figures.pssKb = Field(rollup, "Pss:");
  figures.privateDirtyKb = Field(rollup, "Private_Dirty:");
  figures.anonymousKb = Field(rollup, "Anonymous:");
  figures.privateKb = Field(rollup, "Private_Clean:") + figures.privateDirtyKb;
  figures.ownKb = figures.privateKb - SharedLibraryCleanKb(pid);
  return figures;
}

bool ServeOne(uint16_t port) {
  TcpClient client;
  if (!client.Connect(port, 3000ms) || !client.Send("bench\r\n")) return false;
  return client.ReadUntilClosed(3000ms).closed;
}

// One program started, measured idle, then after one connection and idle again.
bool Run(const std::string& program, bool parallel, const std::string& directory, Figures& idle, Figures& afterOne) {
  const uint16_t port = FreeTcpPort();
  HeadlessChild child(program, parallel, port, directory);
  if (port == 0 || child.Pid() <= 0 || !WaitUntilIdle(child, port)) return false;
  idle = Measure(child.Pid());
  if (!ServeOne(port) || !WaitUntilIdle(child, port)) return false;
  afterOne = Measure(child.Pid());
  return true;
}

long Median(std::vector<long> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

void PrintRow(const char* label, const Figures& f) {
  std::printf("  %-26s VmRSS %5ld kB  Pss %5ld kB  Private_Dirty %5ld kB  Anonymous %5ld kB  (private %5ld kB, own %5ld kB)\n",
              label, f.vmRssKb, f.pssKb, f.privateDirtyKb, f.anonymousKb, f.privateKb, f.ownKb);
}

Figures MedianOf(const std::vector<Figures>& runs) {
  Figures median;
  std::vector<long> rss, pss, dirty, anonymous, unshared, own;
  for (const Figures& f : runs) {
    rss.push_back(f.vmRssKb);
    pss.push_back(f.pssKb);
    dirty.push_back(f.privateDirtyKb);
    anonymous.push_back(f.anonymousKb);
    unshared.push_back(f.privateKb);
    own.push_back(f.ownKb);
  }
  median.vmRssKb = Median(rss);
  median.pssKb = Median(pss);
  median.privateDirtyKb = Median(dirty);
  median.anonymousKb = Median(anonymous);
  median.privateKb = Median(unshared);
  median.ownKb = Median(own);
  return median;
}

// Each mapping with what it costs, for finding where the private pages go.
int PrintMappings(const std::string& program, bool parallel, const std::string& directory) {
  const uint16_t port = FreeTcpPort();
  HeadlessChild child(program, parallel, port, directory);
  if (!WaitUntilIdle(child, port)) return 1;
  std::ifstream smaps(ProcPath(child.Pid(), "smaps"));
  std::string line, mapping;
  long pss = 0, privateClean = 0, privateDirty = 0;
  std::printf("%-60s %6s %8s %8s\n", "mapping", "Pss", "Pr_Clean", "Pr_Dirty");
  auto flush = [&] {
    if (!mapping.empty() && pss > 0) std::printf("%-60s %6ld %8ld %8ld\n", mapping.c_str(), pss, privateClean, privateDirty);
  };
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first, second;
    fields >> first >> second;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      flush();
      std::string offset, device, inode, name;
      fields >> offset >> device >> inode;
      std::getline(fields >> std::ws, name);
      mapping = first.substr(0, 12) + " " + second + " " + (name.size() > 36 ? "..." + name.substr(name.size() - 33) : name);
      pss = privateClean = privateDirty = 0;
    } else if (first == "Pss:") {
      pss = std::atol(second.c_str());
    } else if (first == "Private_Clean:") {
      privateClean = std::atol(second.c_str());
    } else if (first == "Private_Dirty:") {
      privateDirty = std::atol(second.c_str());
    }
  }
  flush();
  Figures total = Measure(child.Pid());
  PrintRow("total", total);
  return 0;
}

// The children run in the scratch directory: a relative path would not find them there.
std::string Absolute(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? resolved : path;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string directory = MakeScratchDirectory("relmark-memory");
  if (directory.empty()) return 1;
  if (argc > 1 && std::string(argv[1]) == "--mappings") {
    const bool parallel = argc > 2 && std::string(argv[2]) == "--parallel";
    const int path = 2 + parallel;
    int result = PrintMappings(Absolute(argc > path ? argv[path] : RELMARK_BINARY), parallel, directory);
    RemoveDirectory(directory);
    return result;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string program = Absolute(argc > 2 ? argv[2] : RELMARK_BINARY);
  const std::string floor = Absolute(argc > 3 ? argv[3] : RELMARK_FLOOR_BINARY);
  std::printf("idle memory, headless: %s beside the floor %s, one at a time and with --parallel\n", program.c_str(),
              floor.c_str());

  for (const bool parallel : {false, true}) {
    const char* const mode = parallel ? "with --parallel" : "one at a time";
    std::vector<Figures> programIdle, programAfterOne, floorIdle, floorAfterOne;
    for (int run = 1; run <= runs; ++run) {
      Figures idle, afterOne, floorIdleRun, floorAfterOneRun;
      // Side by side in one run: the shared pages are divided among the same processes.
      if (!Run(program, parallel, directory, idle, afterOne) ||
          !Run(floor, parallel, directory, floorIdleRun, floorAfterOneRun)) {
        std::fprintf(stderr, "%s, run %d: a server did not start listening or did not answer\n", mode, run);
        RemoveDirectory(directory);
        return 1;
      }
      std::printf("%s, run %d\n", mode, run);
      PrintRow("relmark idle", idle);
      PrintRow("relmark after one request", afterOne);
      PrintRow("floor idle", floorIdleRun);
      PrintRow("floor after one request", floorAfterOneRun);
      programIdle.push_back(idle);
      programAfterOne.push_back(afterOne);
      floorIdle.push_back(floorIdleRun);
      floorAfterOne.push_back(floorAfterOneRun);
    }
    const Figures medianIdle = MedianOf(programIdle), medianFloor = MedianOf(floorIdle);
    const Figures medianAfterOne = MedianOf(programAfterOne), medianFloorAfterOne = MedianOf(floorAfterOne);
    std::printf("%s, median of %d runs\n", mode, runs);
    PrintRow("relmark idle", medianIdle);
    PrintRow("relmark after one request", medianAfterOne);
    PrintRow("floor idle", medianFloor);
    PrintRow("floor after one request", medianFloorAfterOne);
    std::printf("%s, relmark above the floor: idle Pss %ld kB, VmRSS %ld kB, private %ld kB, own %ld kB; after one "
                "request Pss %ld kB, VmRSS %ld kB, private %ld kB, own %ld kB\n",
                mode, medianIdle.pssKb - medianFloor.pssKb, medianIdle.vmRssKb - medianFloor.vmRssKb,
                medianIdle.privateKb - medianFloor.privateKb, medianIdle.ownKb - medianFloor.ownKb,
                medianAfterOne.pssKb - medianFloorAfterOne.pssKb,
                medianAfterOne.vmRssKb - medianFloorAfterOne.vmRssKb,
                medianAfterOne.privateKb - medianFloorAfterOne.privateKb, medianAfterOne.ownKb - medianFloorAfterOne.ownKb);
    // Each run against its own floor: the bound holds in every run, not only in the median.
    std::printf("%s, idle, run by run above the floor: private", mode);
    for (size_t run = 0; run < programIdle.size(); ++run) std::printf(" %ld", programIdle[run].privateKb - floorIdle[run].privateKb);
    std::printf(" kB; own");
    for (size_t run = 0; run < programIdle.size(); ++run) std::printf(" %ld", programIdle[run].ownKb - floorIdle[run].ownKb);
    std::printf(" kB\n\n");
  }
  RemoveDirectory(directory);
  return 0;
}
