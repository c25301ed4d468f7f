#pragma once
// The parts of the command-line tools' support library that the bindings share with
// the tools, so that both read endpoints, frame streams and check recordings alike:
// parseEndpoint, checkFrame, StreamFramer and RecordingReader (namespace SorvekTools).

#include "Endpoint.hh"
#include "MessageFraming.hh"
#include "Recording.hh"
