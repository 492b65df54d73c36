// A double of the platform layer for the unit tests and the fuzz targets:
// files in memory, scripted failures of any call, a clock that records every
// pause instead of sleeping, locks and leases other processes hold, a kill
// apart from a power cut, writebacks that fail as Linux fails them, and a
// program end that comes back to the test.
#pragma once

#include "tests/double/calls.h"
#include "tests/double/clock.h"
#include "tests/double/crash.h"
#include "tests/double/files.h"
#include "tests/double/locks.h"
#include "tests/double/standard_output.h"
#include "tests/double/writeback.h"
