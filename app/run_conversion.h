#pragma once

#include <string>

#include "framework/cdialog.h"

// The conversion run: asks for the starting course folder, converts the
// question files below it and closes with "utility completed", followed by
// the files and folders left as they were, if any. Ends `host` with IDOK, or
// with IDCANCEL and no message when the chosen folder cannot be found.
void RunConversion(CDialog& host);

// Converts the question files below `folder`, `workers` of them at once, and
// returns the closing message that tells of it: for any number of workers
// the message, its order and the files are those of one.
std::wstring ConvertChosenFolder(const std::wstring& folder, unsigned workers);
