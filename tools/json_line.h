#pragma once

// One report as one JSON object on one line, {"type":TYPE,"data":{...}}, as
// ripgrep's --json gives its messages. A path or name that is not valid
// Unicode is carried losslessly as {"bytes":BASE64} in place of
// {"text":STRING}: on POSIX its bytes, on Windows its UTF-16 as WTF-8 (lone
// surrogates encoded as if they were characters).

#include <string>
#include <string_view>

#include "convert/files/path_text.h"

// The fields of one object, in the order they are added.
class JsonFields {
  public:
    // `text` is UTF-8; anything in it that is not is given as U+FFFD.
    JsonFields& Text(std::string_view key, std::string_view text);
    JsonFields& Path(std::string_view key, const PathText& path);
    // Bytes meant as UTF-8, such as a name read from a file: {"text":...},
    // or {"bytes":...} where they are not UTF-8.
    JsonFields& Name(std::string_view key, std::string_view bytes);
    JsonFields& Number(std::string_view key, unsigned long value);
    JsonFields& Bool(std::string_view key, bool value);
    JsonFields& Object(std::string_view key, const JsonFields& fields);

    // The object, braces included.
    std::string Json() const { return "{" + fields_ + "}"; }

  private:
    JsonFields& Raw(std::string_view key, std::string_view json);
    std::string fields_;
};

// {"type":TYPE,"data":DATA} and a line end.
std::string JsonLine(std::string_view type, const JsonFields& data);

// Standard base64 (RFC 4648), padded.
std::string Base64(std::string_view bytes);
