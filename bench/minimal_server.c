/* The floor for the benchmarks: the same work per connection as the program (accept,
   200 ms pause, poll, one recv, one send, the orderly close: shutdown, then what the
   client still sends read and dropped for at most 0.5 s; two log lines) in one thread of
   plain C, with nothing else (no name lookup). Served one at a time (listen queue 5, 5 s to receive), or with
   --parallel many at once from one poll loop (4,096 connections in a fixed table that
   starts in zero pages, listen queue 4,096, 30 s to receive; when the table is full the
   connection accepted first, the one that has waited longest without sending, is closed
   to make room).
   Usage: minimal_server [--parallel] port */
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { Slots = 4096, PauseMs = 200, ParallelReceiveMs = 30000, DrainMs = 500 };

static void WriteLog(const char* line) {
  ssize_t ignored = write(STDOUT_FILENO, line, strlen(line));
  (void)ignored;
}

static void Answer(int connection) {
  char received[200];
  ssize_t count = recv(connection, received, sizeof received, 0);
  if (count > 0) {
    send(connection, received, (size_t)count, 0);
    WriteLog("Sending Message: \n");
  }
  shutdown(connection, SHUT_WR);
}

/* Whether the drain is over: the client's end (or an error) came. */
static int Drained(int connection) {
  char dropped[4096];
  return recv(connection, dropped, sizeof dropped, 0) <= 0;
}

static void ServeInTurn(int listening) {
  for (;;) {
    int connection = accept(listening, NULL, NULL);
    if (connection < 0) continue;
    WriteLog("Request from: client\n");
    struct timespec pause = {0, PauseMs * 1000000L};
    nanosleep(&pause, NULL);
    struct pollfd readable = {connection, POLLIN, 0};
    if (poll(&readable, 1, 5000) > 0) {
      Answer(connection);
      while (poll(&readable, 1, DrainMs) > 0 && !Drained(connection)) {
      }
    }
    close(connection);
  }
}

static long long NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void ServeInParallel(int listening) {
  static int fds[Slots]; /* the descriptor + 1; 0 when free */
  static long long acceptedAt[Slots];
  static long long drainEnd[Slots]; /* 0 until answered */
  struct pollfd waits[Slots + 1];
  int owners[Slots + 1];
  for (;;) {
    long long now = NowMs(), next = now + 60000;
    int count = 0, used = 0, oldest = -1;
    waits[count++] = (struct pollfd){listening, POLLIN, 0};
    for (int i = 0; i < Slots; ++i) {
      if (fds[i] == 0) continue;
      ++used;
      if (!drainEnd[i] && (oldest < 0 || acceptedAt[i] < acceptedAt[oldest])) oldest = i;
      long long pauseEnd = acceptedAt[i] + PauseMs, deadline = drainEnd[i] ? drainEnd[i] : pauseEnd + ParallelReceiveMs;
      if (now >= deadline) {
        close(fds[i] - 1);
        fds[i] = 0;
        --used;
        continue;
      }
      if (now < pauseEnd) {
        if (pauseEnd < next) next = pauseEnd;
        continue;
      }
      if (deadline < next) next = deadline;
      owners[count] = i;
      waits[count++] = (struct pollfd){fds[i] - 1, POLLIN, 0};
    }
    if (poll(waits, (nfds_t)count, (int)(next > now ? next - now : 0)) <= 0) continue;
    for (int w = 1; w < count; ++w) {
      int slot = owners[w];
      if (!waits[w].revents) continue;
      if (!drainEnd[slot]) {
        Answer(fds[slot] - 1);
        drainEnd[slot] = NowMs() + DrainMs;
        continue;
      }
      if (!Drained(fds[slot] - 1)) continue;
      close(fds[slot] - 1);
      fds[slot] = 0;
      --used;
    }
    if (!waits[0].revents) continue;
    if (used == Slots && oldest >= 0 && fds[oldest] != 0) {
      close(fds[oldest] - 1);
      fds[oldest] = 0;
    }
    int connection = accept(listening, NULL, NULL);
    if (connection < 0) continue;
    for (int i = 0; i < Slots; ++i) {
      if (fds[i] != 0) continue;
      fds[i] = connection + 1;
      acceptedAt[i] = NowMs();
      drainEnd[i] = 0;
      break;
    }
    WriteLog("Request from: client\n");
  }
}

int main(int argc, char** argv) {
  int parallel = argc > 2 && strcmp(argv[1], "--parallel") == 0;
  if (argc < 2 + parallel) return 1;
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons((unsigned short)atoi(argv[1 + parallel]));
  if (bind(listening, (struct sockaddr*)&local, sizeof local) != 0 || listen(listening, parallel ? Slots : 5) != 0)
    return 2;
  if (parallel) ServeInParallel(listening);
  ServeInTurn(listening);
  return 0;
}
