#pragma once

// Ctrl-C (SIGINT) and SIGTERM as a request to stop: a batch finishes the
// pairs in hand and leaves only whole files. A second signal ends the
// program at once.
namespace Interruption
{
// From now on the two signals are caught.
void Catch();
// Whether a stop was asked for.
bool Requested();
}  // namespace Interruption
