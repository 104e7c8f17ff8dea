#pragma once

// The backend of the platform this is built for.
#ifdef _WIN32
#include "win32_file_system.h"
using NativeFileSystem = Win32FileSystem;
#else
#include "posix_file_system.h"
using NativeFileSystem = PosixFileSystem;
#endif
