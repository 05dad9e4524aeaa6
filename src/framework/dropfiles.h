// Drop-file readers: each reads its file from dropFileDir into DoorSession
// and ends the program with its own message when the file is missing or bad.
#pragma once
#include "platform/pc/types.h"

bool FileExists(const PString& name);
void ReadDoorSys();
void ReadDorinfoDef();
void ReadCallinfoBbs();
void ReadSfdoorsDat();
void ReadChainTxt();
void ReadTribbsSys();
void ReadPcboardSys();
void ReadDoor32Sys();
void ReadBbsdevDrp();
void TrimBlanks(PString& s);
