#pragma once
// The probe's control and stream modes. Each takes the command line from its
// mode's name on, runs its own event loop and returns the program's exit status.
namespace probe {

int RunDiscover(int argc, char** argv);
int RunConnect(int argc, char** argv);
int RunStream(int argc, char** argv);

}  // namespace probe
