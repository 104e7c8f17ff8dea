#pragma once

// The backend of the platform this is built for.
#ifdef _WIN32
#include "convert/files/win32_file_system.h"
using NativeFileSystem = Win32FileSystem;
#else
#include "convert/files/posix_file_system.h"
using NativeFileSystem = PosixFileSystem;
#endif
