#pragma once

#include <windows.h>

#include <string>

// Where the picker goes when it opens: centred on the screen by its client
// size, then grown so that the whole tree shows.
struct PickerPlacement {
    int x;
    int y;
    int width;
    int height;
};
PickerPlacement PlacePicker(int clientWidth, int clientHeight, int screenWidth, int screenHeight);

// Lets the user choose a folder with the shell's folder-browse dialog.
// Set the fields, call Browse, and on success read chosenPath.
class CDirDialog {
  public:
    CDirDialog() = default;
    virtual ~CDirDialog() = default;

    // Shows the picker and waits for it to close. TRUE when a folder was
    // chosen and its file-system path found; chosenPath then holds it.
    BOOL Browse();

    // Called on every change of selection with the selected item's
    // file-system path (empty when it has none). The result enables or
    // disables OK; what goes into statusText is shown in the status line
    // when statusTextEnabled is set.
    virtual BOOL OnSelectionChanged(const std::wstring& path, std::wstring& statusText);

    std::wstring windowCaption;     // the picker's title; empty: the shell's own
    std::wstring chosenPath;        // result: the chosen folder's path
    std::wstring rootPath;          // the top of the tree; empty: the whole namespace
    std::wstring initialSelection;  // a folder to select at first; empty: none
    std::wstring promptText;        // the text above the tree; empty: "Open"
    int imageIndex = 0;             // result: the chosen folder's system image index
    BOOL statusTextEnabled = FALSE;

  private:
    static int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM param, LPARAM data);
    void OnPickerOpened(HWND window);
    void OnPickerSelection(HWND window, LPARAM item);
};
