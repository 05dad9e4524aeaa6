// Headless display (placeholder until the terminal renderer lands).
#include "platform/display.h"

bool DisplayInit() { return false; }
bool DisplayActive() { return false; }
void DisplayMarkDirty() {}
void DisplayRefresh() {}
void DisplayRefreshLazy() {}
void DisplaySuspend() {}
void DisplayResume() {}
void DisplayShutdown() {}
void DisplaySetFarewell(const char*) {}
void DisplayBeep() {}
