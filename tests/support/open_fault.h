// A sharing violation on demand. DOS refuses to open a file another program
// holds; Linux never does. The test program's own open() stands in front of
// the C library's so that one chosen open of a drop file can fail (EACCES)
// after FileExists has found it.
#pragma once

extern const char* openFaultName;  // host path suffix; nullptr: no fault
extern int openFaultSkip;          // matching opens to let through first
