/*
 * Forks and executes a program with its standard input and output on pipes, and watches it from
 * outside. A reader thread turns the output into time-stamped lines and signals a condition
 * variable; the waiting methods take those lines through one shared cursor, all under one mutex.
 * The child's pid and wait status lie outside that mutex, and the status is stored only once the
 * child is reaped, which is what Running() goes by. Questions about memory, processor time,
 * descriptors and ports are answered from /proc, where sockets are matched to the process by
 * inode. Helpers for scratch files and a full pipe complete it.
 */
#include "support/program_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace support {

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The kill comes before the join: the reader ends only at end of file, which needs every copy of
// the pipe's writing end closed, the child's included.
ProgramProcess::~ProgramProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  if (inputWriteEnd_ >= 0) close(inputWriteEnd_);
  if (reader_.joinable()) reader_.join();
}

// True means that the fork succeeded, not that the program runs. A failed chdir or descriptor
// setup shows later as exit code 126, a failed execv as 127. An object starts one child at most,
// since pid_ stays set after the child ends.
bool ProgramProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory) {
  if (pid_ > 0) return false;
  int output[2], input[2];
  if (pipe2(output, O_CLOEXEC) != 0) return false;
  if (pipe2(input, O_CLOEXEC) != 0) {
    close(output[0]);
    close(output[1]);
    return false;
  }
  // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, so `words` must not change from here until
  // the execv.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Above every number the child's descriptors 3, 4, ... could overwrite.
  std::vector<int> passed;
  // Example: with 5 and 3 to pass, putting 5 at 3 directly would destroy the caller's 3 before it
  // could be copied to 4. Copies numbered from 1000 up avoid that. A failed copy is kept as -1,
  // and the child then exits with 126.
  for (int descriptor : passed_) passed.push_back(fcntl(descriptor, F_DUPFD_CLOEXEC, 1000));

  pid_t child = fork();
  if (child < 0) {
    for (int fd : {output[0], output[1], input[0], input[1]}) close(fd);
    return false;
  }
  if (child == 0) {
    // The signal mask and ignored signals survive both fork and execv, so a caller that blocks
    // signals or ignores SIGPIPE would otherwise change how the program behaves.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(directory.c_str()) != 0) _exit(126);
    // Standard input and output come before the passed descriptors, because the pipe ends may
    // themselves be numbered 3, 4, ... and be overwritten by the loop below.
    if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0) _exit(126);
    // dup2 clears close-on-exec on the copy.
    for (size_t i = 0; i < passed.size(); ++i)
      if (passed[i] < 0 || dup2(passed[i], 3 + static_cast<int>(i)) < 0) _exit(126);
    // Descriptors of the caller (and of whatever started it) are none of the child's business.
    syscall(SYS_close_range, 3U + static_cast<unsigned>(passed.size()), ~0U, 0U);
    execv(argv[0], argv.data());
    // _exit, unlike exit, neither runs the parent's exit handlers nor flushes the copies of its
    // stdio buffers.
    _exit(127);
  }
  // With its own copy of the writing end open, the parent would never see end of file on the
  // output pipe.
  close(output[1]);
  close(input[0]);
  for (int descriptor : passed)
    if (descriptor >= 0) close(descriptor);
  pid_ = child;
  inputWriteEnd_ = input[1];
  // From here the thread owns the reading end; ReadOutput closes it.
  reader_ = std::thread([this, fd = output[0]] { ReadOutput(fd); });
  return true;
}

// A read may stop anywhere in a line: from "ab\ncd", "ab" becomes a line and "cd" waits in
// partial_ for the next block. A line's arrival is thus the time of the read that brought its line
// end.
void ProgramProcess::ReadOutput(int descriptor) {
  char block[4096];
  for (;;) {
    ssize_t got = read(descriptor, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    // Taken before the lock, so that waiting for the mutex does not add to the arrival time.
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // A read error counts as the end, like end of file. Text without a final line end still
    // becomes a last line, and waiters are woken so that none sits out its timeout.
    if (got <= 0) {
      if (!partial_.empty()) lines_.push_back({partial_, now});
      partial_.clear();
      ended_ = true;
      changed_.notify_all();
      break;
    }
    output_.append(block, static_cast<size_t>(got));
    for (ssize_t i = 0; i < got; ++i) {
      if (block[i] == '\n') {
        lines_.push_back({partial_, now});
        partial_.clear();
      } else {
        partial_ += block[i];
      }
    }
    changed_.notify_all();
  }
  close(descriptor);
}

// nullopt stands for both a timeout and the end of output. Lines that came before the end are
// still handed out after it.
std::optional<OutputLine> ProgramProcess::NextLine(Milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return taken_ < lines_.size() || ended_; })) return std::nullopt;
  if (taken_ == lines_.size()) return std::nullopt;
  return lines_[taken_++];
}

// Lines passed over count as taken, so NextLine will not give them again. One deadline covers the
// whole search, however many lines arrive meanwhile.
std::optional<OutputLine> ProgramProcess::WaitForLine(std::string_view needle, Milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (taken_ < lines_.size()) {
      const OutputLine& line = lines_[taken_++];
      if (line.text.find(needle) != std::string::npos) return line;
    }
    if (ended_) return std::nullopt;
    // A line may arrive just as the time runs out; it is still examined, because only a timeout
    // with nothing left to take gives up here.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && taken_ == lines_.size())
      return std::nullopt;
  }
}

std::vector<OutputLine> ProgramProcess::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string ProgramProcess::Output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

bool ProgramProcess::WaitForOutputEnd(Milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return ended_; });
}

// Once the child is reaped its pid may belong to another process, so nothing is sent after that.
bool ProgramProcess::SendSignal(int signalNumber) {
  if (!Running()) return false;
  return kill(pid_, signalNumber) == 0;
}

// Gives the raw wait status, to be read with WIFEXITED and its kin. It polls every 5 ms, and looks
// once even with a timeout of zero.
std::optional<int> ProgramProcess::WaitForExit(Milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      return status_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Milliseconds(5));
  }
}

namespace {

std::string ProcPath(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// Descriptor number to socket inode, for every socket the process holds.
std::map<int, unsigned long> SocketDescriptors(pid_t pid) {
  // Ordered by descriptor number, which gives ListeningDescriptors its ascending order.
  std::map<int, unsigned long> sockets;
  std::string directory = ProcPath(pid, "fd");
  DIR* entries = opendir(directory.c_str());
  if (!entries) return sockets;
  while (dirent* entry = readdir(entries)) {
    if (entry->d_name[0] == '.') continue;
    char target[256];
    ssize_t length = readlinkat(dirfd(entries), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    // readlinkat adds no terminator; the size passed to it left room for this one.
    target[length] = '\0';
    unsigned long inode = 0;
    // A link such as "socket:[12345]" gives inode 12345; pipes and plain files do not match and
    // are left out.
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1) sockets[std::atoi(entry->d_name)] = inode;
  }
  closedir(entries);
  return sockets;
}

std::set<unsigned long> SocketInodes(pid_t pid) {
  std::set<unsigned long> inodes;
  for (const auto& [descriptor, inode] : SocketDescriptors(pid)) inodes.insert(inode);
  return inodes;
}

}  // namespace

int ProgramProcess::CountOpenDescriptors() const {
  if (pid_ <= 0) return -1;
  std::string directory = ProcPath(pid_, "fd");
  DIR* entries = opendir(directory.c_str());
  if (!entries) return -1;
  int count = 0;
  while (dirent* entry = readdir(entries))
    if (entry->d_name[0] != '.') ++count;
  closedir(entries);
  return count;
}

ProcessStatus ProgramProcess::ReadStatus() const {
  ProcessStatus status;
  if (pid_ <= 0) return status;
  std::ifstream file(ProcPath(pid_, "status"));
  std::string key;
  while (file >> key) {
    if (key == "VmRSS:") file >> status.residentKb;
    else if (key == "VmHWM:") file >> status.peakResidentKb;
    else if (key == "Threads:") file >> status.threads;
    // Drops the rest of the line, either the unit after a number or the whole value of another
    // key. A key that the file lacks leaves its field at -1.
    file.ignore(1 << 20, '\n');
  }
  return status;
}

long CpuTicksOf(pid_t pid) {
  if (pid <= 0) return -1;
  std::ifstream file(ProcPath(pid, "stat"));
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and brackets: fields are counted from the last ')'.
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 1));
  std::string field;
  long utime = -1, stime = -1;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::atol(field.c_str());
    if (number == 15) stime = std::atol(field.c_str());
  }
  // Either value is still -1 when the text ended before its field.
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

long ProgramProcess::CpuTicks() const { return CpuTicksOf(pid_); }

// The status file of a process counts the switches of its main thread alone, so each thread's own
// file is read. A thread that ends during the walk has no file left to open and adds nothing.
long VoluntarySwitchesOf(pid_t pid) {
  if (pid <= 0) return -1;
  DIR* tasks = opendir(ProcPath(pid, "task").c_str());
  if (tasks == nullptr) return -1;
  long total = 0;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream status(ProcPath(pid, ("task/" + std::string(task->d_name) + "/status").c_str()));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + line.find(':') + 1);
  }
  closedir(tasks);
  return total;
}

namespace {

// A TCP socket of the tables, which are read as the process sees them, in whichever
// network namespace it runs.
struct TcpSocket {
  unsigned long inode;
  uint16_t port;
};

// Every listening TCP socket in the tables, in their order; with `listening` false, every
// other one (connected, or closing).
std::vector<TcpSocket> TcpSockets(pid_t pid, std::initializer_list<const char*> tables, bool listening) {
  std::vector<TcpSocket> sockets;
  for (const char* table : tables) {
    std::ifstream file(ProcPath(pid, table));
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      // Inode is the tenth column, since the two queue sizes are joined by a colon into one word,
      // as are the timer's two values. Lines that do not fit are skipped.
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      size_t colon = local.rfind(':');
      if ((state == "0A") != listening || colon == std::string::npos) continue;  // 0A: LISTEN
      // Address and port are hexadecimal: "0100007F:1F90" gives port 8080.
      sockets.push_back({inode, static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16))});
    }
  }
  return sockets;
}

// The tables list the sockets of the whole network namespace, so only those whose inode the
// process holds count. The first match wins, in the order of the tables.
std::optional<uint16_t> ListeningPortIn(pid_t pid, std::initializer_list<const char*> tables) {
  std::set<unsigned long> inodes = SocketInodes(pid);
  for (const TcpSocket& socket : TcpSockets(pid, tables, true))
    if (inodes.count(socket.inode)) return socket.port;
  return std::nullopt;
}

// `find` runs before the deadline is checked, so even a zero timeout gets one look.
template <typename Find>
std::optional<uint16_t> WaitForPort(const ProgramProcess& process, Milliseconds timeout, Find find) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (std::optional<uint16_t> port = find()) return port;
    if (!process.Running() || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Milliseconds(5));
  }
}

}  // namespace

bool PortListens(pid_t pid, uint16_t port) {
  for (const TcpSocket& socket : TcpSockets(pid, {"net/tcp", "net/tcp6"}, true))
    if (socket.port == port && SocketInodes(pid).count(socket.inode)) return true;
  return false;
}

std::vector<int> ProgramProcess::ListeningDescriptors() const {
  std::vector<int> descriptors;
  if (!Running()) return descriptors;
  std::set<unsigned long> listening;
  for (const TcpSocket& socket : TcpSockets(pid_, {"net/tcp", "net/tcp6"}, true)) listening.insert(socket.inode);
  for (const auto& [descriptor, inode] : SocketDescriptors(pid_))
    if (listening.count(inode)) descriptors.push_back(descriptor);
  return descriptors;
}

int ProgramProcess::CountConnections() const {
  if (!Running()) return -1;
  std::set<unsigned long> connections;
  // The tables also list connections that the process has already closed; no descriptor carries
  // their inode, so the count below leaves them out.
  for (const TcpSocket& socket : TcpSockets(pid_, {"net/tcp", "net/tcp6"}, false)) connections.insert(socket.inode);
  int count = 0;
  for (const auto& [descriptor, inode] : SocketDescriptors(pid_)) count += connections.count(inode) ? 1 : 0;
  return count;
}

std::optional<uint16_t> ProgramProcess::ListeningPort() const {
  if (!Running()) return std::nullopt;
  return ListeningPortIn(pid_, {"net/tcp", "net/tcp6"});
}

std::optional<uint16_t> ProgramProcess::WaitForListeningPort(Milliseconds timeout) const {
  return WaitForPort(*this, timeout, [this] { return ListeningPort(); });
}

std::optional<uint16_t> ProgramProcess::ListeningIPv6Port() const {
  if (!Running()) return std::nullopt;
  return ListeningPortIn(pid_, {"net/tcp6"});
}

std::optional<uint16_t> ProgramProcess::WaitForListeningIPv6Port(Milliseconds timeout) const {
  return WaitForPort(*this, timeout, [this] { return ListeningIPv6Port(); });
}

std::string MakeScratchDirectory(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X's in place. On failure the result is empty,
  // which RemoveDirectory ignores.
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

void RemoveDirectory(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // On a file that could not be opened this writes nothing, and the stream's failed state makes
  // the result false.
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

bool CopyExecutable(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  // The copy takes over the source's permission bits, which need not include execution.
  return chmod(to.c_str(), 0755) == 0;
}

// The caller owns both ends and must keep ends[0] open: without a reader, a write fails with EPIPE
// or raises SIGPIPE instead of blocking.
bool MakeFullPipe(int (&ends)[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  // Filled while non-blocking, then blocking again.
  const int flags = fcntl(ends[1], F_GETFL);
  fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, 'f');
  // Writes until one fails for lack of room, so the pipe ends up full whatever its real capacity.
  // At 4096 bytes the first write fills it and the second returns -1.
  for (ssize_t put = 1; put > 0;) put = write(ends[1], filler.data(), filler.size());
  // The flag belongs to the open pipe end, not to the descriptor number, so a child given this end
  // would inherit non-blocking writes.
  fcntl(ends[1], F_SETFL, flags);
  return true;
}

}  // namespace support
