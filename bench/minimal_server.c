/* The floor for the memory benchmark: the same work per connection as the program
   (accept, 200 ms pause, poll, one recv, one send, close, two log lines) in one thread
   of plain C, with nothing else. Usage: minimal_server port */
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void WriteLog(const char* line) {
  ssize_t ignored = write(STDOUT_FILENO, line, strlen(line));
  (void)ignored;
}

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons((unsigned short)atoi(argv[1]));
  if (bind(listening, (struct sockaddr*)&local, sizeof local) != 0 || listen(listening, 5) != 0) return 2;
  for (;;) {
    int connection = accept(listening, NULL, NULL);
    if (connection < 0) continue;
    WriteLog("Request from: client\n");
    struct timespec pause = {0, 200 * 1000000L};
    nanosleep(&pause, NULL);
    struct pollfd readable = {connection, POLLIN, 0};
    char received[200];
    if (poll(&readable, 1, 5000) > 0) {
      ssize_t count = recv(connection, received, sizeof received, 0);
      if (count > 0) {
        send(connection, received, (size_t)count, 0);
        WriteLog("Sending Message: \n");
      }
    }
    close(connection);
  }
}
