// Placeholder readers until the drop-file readers land.
#include "framework/dropfiles.h"

#include "framework/session.h"
#include "framework/startup.h"

bool FileExists(const PString&) { return false; }
void ReadDoorSys() {}
void ReadDorinfoDef() {}
void ReadCallinfoBbs() {}
void ReadSfdoorsDat() {}
void ReadChainTxt() {}
void ReadTribbsSys() {}
void ReadPcboardSys() {}
void TrimBlanks(PString&) {}
