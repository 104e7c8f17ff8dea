#pragma once

#include "framework/cdialog.h"

// The conversion run: asks for the starting course folder, converts the
// question files below it and closes with "utility completed". Ends `host`
// with IDOK, or with IDCANCEL and no message when the chosen folder cannot
// be found.
void RunConversion(CDialog& host);
