/*
 * Records SIGINT or SIGTERM in a flag to be polled; a second signal of the same kind meets the
 * default action.
 */
#include "cli/Interruption.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void OnInterrupt(int signal)
{
    interruptSignal = signal;
    std::signal(signal, SIG_DFL);
}

}  // namespace

void Interruption::Catch()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool Interruption::Requested()
{
    return interruptSignal != 0;
}
