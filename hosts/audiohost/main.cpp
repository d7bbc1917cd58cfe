// The audio host program: loads a driver bundle and serves its devices at the
// platform socket until SIGINT or SIGTERM.
//   audiohost <bundle folder> [factory]     (factory: ZunoAudio_Create)
#include <signal.h>

#include <cstdio>
#include <exception>

#include "hosts/audiohost/AudioHostServer.h"
#include "platform/coreaudio/HostProtocol.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <driver bundle> [factory]\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every thread made from here on leaves them to sigwait
  try {
    CAudioHost host(argv[1], argc > 2 ? argv[2] : "ZunoAudio_Create");
    CAudioHostServer server(host, audiohost::SocketPath());
    std::printf("serving %s at %s\n", argv[1], audiohost::SocketPath().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "audiohost: %s\n", e.what());
    return 1;
  }
  return 0;
}
