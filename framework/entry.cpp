// The program's entry point: Unicode, GUI subsystem. The command line is not used.

#include "cwinapp.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return RunApplication(instance); }
