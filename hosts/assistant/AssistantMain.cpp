// The camera assistant program: serves until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>

#include "hosts/assistant/Assistant.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  CCameraAssistant assistant;
  if (!assistant.Listening()) {
    std::fprintf(stderr, "assistant: no service socket\n");
    return 1;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
