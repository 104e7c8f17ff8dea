// Must not build: the text layer knows nothing of files.
#include "convert/files/file_system.h"
