#include "tools/json_line.h"

#include <cstdint>
#include <cstdio>

#include "convert/text/utf8.h"

namespace {

// The length of the well-formed UTF-8 character that starts `text`, or 0.
size_t CharacterLength(std::string_view text) {
    auto lead = static_cast<unsigned char>(text[0]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > text.size() || !IsValidUtf8(text.substr(0, length))) return 0;
    return length;
}

// A JSON string of UTF-8 text: the quote, the backslash and the control
// characters escaped, anything else as it is.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        size_t length = CharacterLength(text);
        char c = text[0];
        if (length == 0) {
            out += "\\ufffd";
            length = 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(text.data(), length);
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

// {"text":...} for UTF-8 bytes, else {"bytes":...}.
std::string TextOrBytes(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return "{\"text\":" + Quoted(bytes) + "}";
    return "{\"bytes\":\"" + Base64(bytes) + "\"}";
}

#ifdef _WIN32
// UTF-16 as WTF-8: UTF-8 where it is well formed, a lone surrogate encoded
// as a character would be, so that nothing is lost.
std::string Wtf8(const PathText& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        char32_t c = path[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
            path[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
        }
        AppendUtf8(out, c);
    }
    return out;
}
#endif

}  // namespace

JsonFields& JsonFields::Raw(std::string_view key, std::string_view json) {
    if (!fields_.empty()) fields_ += ',';
    fields_ += Quoted(key);
    fields_ += ':';
    fields_ += json;
    return *this;
}

JsonFields& JsonFields::Text(std::string_view key, std::string_view text) {
    return Raw(key, Quoted(text));
}

JsonFields& JsonFields::Path(std::string_view key, const PathText& path) {
#ifdef _WIN32
    // A lone surrogate makes WTF-8 that is not UTF-8: it goes as bytes.
    return Raw(key, TextOrBytes(Wtf8(path)));
#else
    return Raw(key, TextOrBytes(path));
#endif
}

JsonFields& JsonFields::Name(std::string_view key, std::string_view bytes) {
    return Raw(key, TextOrBytes(bytes));
}

JsonFields& JsonFields::Number(std::string_view key, unsigned long value) {
    return Raw(key, std::to_string(value));
}

JsonFields& JsonFields::Bool(std::string_view key, bool value) {
    return Raw(key, value ? "true" : "false");
}

JsonFields& JsonFields::Object(std::string_view key, const JsonFields& fields) {
    return Raw(key, fields.Json());
}

std::string JsonLine(std::string_view type, const JsonFields& data) {
    return "{\"type\":" + Quoted(type) + ",\"data\":" + data.Json() + "}\n";
}

std::string Base64(std::string_view bytes) {
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        size_t count = bytes.size() - at < 3 ? bytes.size() - at : 3;
        uint32_t group = 0;
        for (size_t i = 0; i < 3; ++i) {
            group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        }
        for (size_t i = 0; i < 4; ++i) {
            out += i <= count ? kDigits[(group >> (18 - 6 * i)) & 63] : '=';
        }
    }
    return out;
}
