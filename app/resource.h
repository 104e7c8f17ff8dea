#pragma once

// Resource identifiers of the program.
#define IDR_MAINFRAME 128
#define IDD_VELMORA_DIALOG 102
#define IDC_STATIC (-1)
