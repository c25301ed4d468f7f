#pragma once
// Capture of the standard error and output streams; see OutputCapture.hh.
#include "support/OutputCapture.hh"
