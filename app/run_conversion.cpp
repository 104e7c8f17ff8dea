#include "app/run_conversion.h"

#include "convert/native_file_system.h"
#include "convert/question_tree.h"
#include "picker/dir_dialog.h"

namespace {

// MB_ICONHAND | MB_SYSTEMMODAL: the stop icon, system-modal, one OK button.
constexpr UINT kClosingMessageType = 0x1010;

// Closes a find on every return.
class Find {
  public:
    explicit Find(const std::wstring& path) : handle_(FindFirstFileW(path.c_str(), &entry_)) {}
    ~Find() {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
    }
    Find(const Find&) = delete;
    Find& operator=(const Find&) = delete;
    bool FoundEntry() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    WIN32_FIND_DATAW entry_;
    HANDLE handle_;
};

}  // namespace

void RunConversion(CDialog& host) {
    CDirDialog picker;
    picker.windowCaption = L"Browse to the Starting course folder:";
    picker.promptText = L"Velmora converter";
    if (picker.Browse()) {
        // The path itself, without a wildcard: does the chosen folder still exist?
        if (!Find(picker.chosenPath).FoundEntry()) {
            host.EndDialog(IDCANCEL);
            return;
        }
        NativeFileSystem fs;
        ConversionObserver quiet;
        ConvertSubfolders(fs, picker.chosenPath, quiet);
    }
    MessageBoxW(host.GetSafeHwnd(), L"utility completed", L"question conversion",
                kClosingMessageType);
    host.EndDialog(IDOK);
}
