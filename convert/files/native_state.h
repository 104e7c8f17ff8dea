#pragma once

// The state of the platform's one backend, which the structs of
// file_system.h carry beside what both backends share.
#ifdef _WIN32
#include "convert/files/win32_state.h"
using FolderState = Win32FolderState;
using SourceState = Win32SourceState;
using ListedState = Win32ListedState;
using TemporaryState = Win32TemporaryState;
#else
#include "convert/files/posix_state.h"
using FolderState = PosixFolderState;
using SourceState = PosixSourceState;
using ListedState = PosixListedState;
using TemporaryState = PosixTemporaryState;
#endif
