#include "tools/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int kUsualWidth = 80;

std::FILE* FileOf(Console::Stream stream) { return stream == Console::Out ? stdout : stderr; }

#ifdef _WIN32
HANDLE HandleOf(Console::Stream stream) {
    return GetStdHandle(stream == Console::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(Console::Stream stream) {
    DWORD mode = 0;
    // The call succeeds only for a console handle, so a stream led to a file or a pipe fails it.
    return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

bool WriteToConsole(HANDLE console, std::string_view utf8) {
    // MultiByteToWideChar treats a length of 0 as an error, though writing nothing is none.
    if (utf8.empty()) return true;
    int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return false;
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], length);
    const wchar_t* next = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    // One call may take only part of the text. A call that takes nothing counts as a failure, or
    // the loop would never end.
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, next, left, &written, nullptr) || written == 0) return false;
        next += written;
        left -= written;
    }
    return true;
}
#else
bool IsConsole(Console::Stream stream) { return isatty(fileno(FileOf(stream))) == 1; }
#endif

}  // namespace

// Both arrays are indexed by Stream, so their order must stay that of the enum: Out, then Err.
Console::Console(const StandardStreams& streams)
    : terminal_{IsConsole(Out), IsConsole(Err)}, closed_{streams.outClosed, streams.errClosed} {}

void Console::Failed(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

void Console::Write(Stream stream, std::string_view utf8) {
    if (closed_[stream]) {
        if (!utf8.empty()) Failed(EBADF);
        return;
    }
#ifdef _WIN32
    if (terminal_[stream]) {
        if (!WriteToConsole(HandleOf(stream), utf8)) Failed(EIO);
        return;
    }
#endif
    // Both streams may lead to one file or pipe (`>log 2>&1`): what is
    // buffered for the other goes out first, so that lines keep their order
    // and none is cut by a line of the other stream.
    std::FILE* other = FileOf(stream == Out ? Err : Out);
    errno = 0;
    if (std::fflush(other) != 0) Failed(errno);
    std::FILE* file = FileOf(stream);
    errno = 0;
    if (std::fwrite(utf8.data(), 1, utf8.size(), file) != utf8.size()) Failed(errno);
    // A terminal sees each line, and the progress line, as it comes.
    errno = 0;
    if (terminal_[stream] && std::fflush(file) != 0) Failed(errno);
}

void Console::WriteExactly(Stream stream, std::string_view bytes) {
#ifdef _WIN32
    if (!terminal_[stream] && !closed_[stream]) {
        // The stream stays in text mode for the report's lines, as Windows
        // programs write them; for these bytes alone it is binary. A flush
        // that fails leaves the stream's error set, which AllWritten sees.
        std::FILE* file = FileOf(stream);
        std::fflush(file);
        int mode = _setmode(_fileno(file), _O_BINARY);
        Write(stream, bytes);
        std::fflush(file);
        if (mode != -1) _setmode(_fileno(file), mode);
        return;
    }
#endif
    Write(stream, bytes);
}

int Console::Width(Stream stream) const {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(HandleOf(stream), &info)) {
        // Both edges belong to the window: columns 0 to 119 make 120.
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
#else
    winsize size{};
    // A terminal may answer with 0 columns when it does not know its size; the usual width is used
    // then.
    if (ioctl(fileno(FileOf(stream)), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
#endif
    return kUsualWidth;
}

bool Console::TakesColour(Stream stream) const {
    if (!terminal_[stream]) return false;
#ifdef _WIN32
    DWORD mode = 0;
    HANDLE console = HandleOf(stream);
    if (!GetConsoleMode(console, &mode)) return false;
    // If the mode is off, whether it can be turned on is the answer.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return true;
#endif
}

bool Console::AllWritten() {
    for (std::FILE* file : {stdout, stderr}) {
        errno = 0;
        if (std::fflush(file) != 0) Failed(errno);
        if (std::ferror(file)) Failed(0);
    }
    return error_ == 0;
}

std::string Console::WriteError() const { return std::strerror(error_ != 0 ? error_ : EIO); }
