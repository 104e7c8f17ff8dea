#pragma once

#include "framework/cdialog.h"

// The conversion run: asks for the starting course folder, converts the
// question files below it and closes with "utility completed", followed by
// the files and folders left as they were, if any. Ends `host` with IDOK, or
// with IDCANCEL and no message when the chosen folder cannot be found.
void RunConversion(CDialog& host);
