#pragma once

// The demo's command line, in builds with the file formats of velmora_io:
//   velmora [--calib FILE...] [LEFT RIGHT]
// opens that pair (any supported image format) and that calibration (any
// supported file and lens model); what is left out stays the demo's own
// file. Without arguments main runs the demo as it always was.
namespace DemoArguments
{
extern const char* const kUsage;
// The run for a command line with at least one argument: the demo's exit
// code, 0 for --help, or 2 with an error line and the usage line.
int Run(int argc, char** argv);
}  // namespace DemoArguments
