#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Helpers for tests that look at windows as a user would: find them, read
// them, press their buttons, and keep screenshots.

// A visible top-level window with this caption (of any process), or none
// when none turns up within `timeoutMs`.
HWND WaitForWindow(const std::wstring& caption, DWORD timeoutMs);

// Waits until `condition` holds or `timeoutMs` has passed; returns the condition.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs);

std::wstring WindowText(HWND window);
std::vector<std::wstring> ChildTexts(HWND window);
bool HasChildText(HWND window, const std::wstring& text);

// What a message box shows: its visible buttons (identifier and text), the
// icon of its visible icon control, whether it stays above other windows,
// and whether its owner is disabled while it is open.
struct MessageBoxLook {
    std::vector<std::pair<int, std::wstring>> buttons;
    HICON icon = nullptr;
    bool topmost = false;
    bool ownerDisabled = false;
};
MessageBoxLook LookAtMessageBox(HWND box);

// Clicks a dialog's button as the keyboard or mouse would.
void PressButton(HWND dialog, int buttonId);

// Saves the whole screen as a 24-bit BMP file.
bool SaveScreenshot(const std::wstring& file);

// The built Velmora.exe, beside the tests' own folder.
std::wstring VelmoraPath();
// The built question-convert.exe, likewise.
std::wstring QuestionConvertPath();

// The folder where the tests keep their screenshots, beside the test program.
std::wstring ArtifactPath(const std::wstring& name);
