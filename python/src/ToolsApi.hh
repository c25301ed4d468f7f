#pragma once
// The parts of the command-line tools' support library that the bindings share with
// the tools, so that both read endpoints, frame streams and check recordings alike:
// parseEndpoint, checkFrame, StreamFramer and RecordingReader (namespace SorvekTools).
// The support library is split by role in newer trees; either layout is taken.

#if __has_include("Framing.hh") && __has_include("Endpoint.hh")
#include "Endpoint.hh"
#include "Framing.hh"
#else
#include "ToolSupport.hh"
#endif
#include "Recording.hh"
