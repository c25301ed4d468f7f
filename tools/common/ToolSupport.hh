#pragma once
// Everything the command-line tools share, in one include: the run (exit codes, stop
// flag, clocks), endpoints and the command line, the framing of RDB and SCP messages,
// the RDB entry walk, and the sources and targets. Built only on the library's public
// API.

#include "CommandLine.hh"
#include "Endpoint.hh"
#include "MessageFraming.hh"
#include "RateMeter.hh"
#include "RdbEntries.hh"
#include "Source.hh"
#include "Target.hh"
#include "ToolRun.hh"
