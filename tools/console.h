#pragma once

#include <string>
#include <string_view>

// Standard output and standard error as UTF-8 text. On a Windows console the
// text goes through WriteConsoleW, so that names beyond ASCII show as they
// are whatever the console's code page; redirected, it stays UTF-8 bytes.
// Which standard streams the process was started without: they lead nowhere
// (POSIX: /dev/null holds their descriptors), and what is written to them is
// not written.
struct StandardStreams {
    bool outClosed = false;
    bool errClosed = false;
};

class Console {
  public:
    enum Stream { Out, Err };

    explicit Console(const StandardStreams& streams = {});

    // Writes whole lines: each call's text reaches its stream after all
    // written before it to either stream.
    void Write(Stream stream, std::string_view utf8);
    // As Write, but a file or a pipe receives the bytes as they are: on
    // Windows no LF becomes CR LF, so that a diff written there applies.
    void WriteExactly(Stream stream, std::string_view bytes);
    // Whether `stream` is a terminal (a console on Windows), and its width in columns.
    bool IsTerminal(Stream stream) const { return terminal_[stream]; }
    int Width(Stream stream) const;
    // Whether `stream` is a terminal that shows escape sequences as colours;
    // on Windows a console where they can be turned on (Windows 10 and later).
    bool TakesColour(Stream stream) const;
    // True when everything written reached its stream.
    bool AllWritten();
    // Why something written did not, in the system's words (such as "No
    // space left on device"); for a stream the process was started without,
    // "Bad file descriptor", as for a closed one.
    std::string WriteError() const;

  private:
    void Failed(int error);

    bool terminal_[2];
    bool closed_[2];
    int error_ = 0;  // the first failure's errno; 0 while none
};
