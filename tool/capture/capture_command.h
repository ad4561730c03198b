// mirelda-host capture: the emulated host set up as the command line asks, the module's
// exported capture called once, what it said reported, and the files asked for written.
//
// Main thread of the tool; the call itself is made from another thread where asked.
#pragma once

namespace mirelda::capture {

// `mirelda-host capture ...`: argv[1] is "capture". Returns the tool's exit status
// (command_line.h): done, failed, usage or file error, or the ledger's. Names are UTF-8.
int Capture(int argc, char **argv);

} // namespace mirelda::capture
