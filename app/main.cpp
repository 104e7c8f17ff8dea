// The program's one application object, constructed during static
// initialisation; the framework's entry point starts it.

#include "app/velmora_app.h"

CVelmoraApp theApp;
