#pragma once
// The parts of the command-line tools' support library that the bindings share with
// the tools, so that both read endpoints, frame streams and check recordings alike:
// parseEndpoint, checkFrame, StreamFramer and RecordingReader (namespace SorvekTools).
// Where the support library is split by role, only the endpoint and framing parts are
// taken; otherwise its one header.

#if __has_include("MessageFraming.hh") && __has_include("Endpoint.hh")
#include "Endpoint.hh"
#include "MessageFraming.hh"
#else
#include "ToolSupport.hh"
#endif
#include "Recording.hh"
