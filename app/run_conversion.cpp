#include "app/run_conversion.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/closing_message.h"
#include "convert/files/native_file_system.h"
#include "convert/walk/conversion_tally.h"
#include "convert/walk/question_tree.h"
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

// Keeps the first files and folders left as they were for the closing
// message; the rest it only counts, however large the course.
class ClosingReport : public ConversionTally {
  public:
    std::vector<LeftEntry> named;

  protected:
    void OnLeftAsItWas(const PathText& path, std::string_view reason) override {
        // PathFromUtf8 is the UTF-8 to UTF-16 step, here for the reason's text.
        if (named.size() < kNamedAtMost) named.push_back({path, PathFromUtf8(reason)});
    }
};

}  // namespace

std::wstring ConvertChosenFolder(const std::wstring& folder, unsigned workers) {
    NativeFileSystem fs;
    ClosingReport report;
    WalkOptions options;
    options.workers = workers;
    ConvertSubfolders(fs, folder, report, options);
    WalkedFolder walked;
    walked.walked = true;
    DWORD own = GetFileAttributesW((folder + L"\\question.xml").c_str());
    walked.holdsQuestionFile =
        own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return ClosingMessageText(folder, report.named, report.counts(), walked);
}

void RunConversion(CDialog& host) {
    CDirDialog picker;
    picker.windowCaption = L"Browse to the Starting course folder:";
    picker.promptText = L"Velmora converter";
    std::wstring text;
    if (picker.Browse()) {
        // The path itself, without a wildcard: does the chosen folder still exist?
        if (!Find(picker.chosenPath).FoundEntry()) {
            host.EndDialog(IDCANCEL);
            return;
        }
        // The workers question-convert takes by default: on a file share,
        // where each call waits for the server, one alone is many times slower.
        text = ConvertChosenFolder(picker.chosenPath, DefaultWorkers());
    } else {
        text = ClosingMessageText(picker.chosenPath, {}, {});
    }
    MessageBoxW(host.GetSafeHwnd(), text.c_str(), L"question conversion", kClosingMessageType);
    host.EndDialog(IDOK);
}
