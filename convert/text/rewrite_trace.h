#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "convert/text/byte_buffer.h"

// Where each line of a rewrite's result was taken from, for a diff of the
// original and the result: the offset in the original at which the bytes
// of the line begin, or kMadeLine for a line the rewrite made itself (a
// graphic subtype line, a picture line). A line taken from the original may
// still differ from the line there, its CRs gone or cut off at a CR: the
// diff tells that by comparing the two.
class RewriteTrace {
  public:
    static constexpr size_t kMadeLine = SIZE_MAX;

    explicit RewriteTrace(MemorySource& memory = SystemMemory()) : offsets_(memory) {}

    void Clear() { offsets_.Clear(); }
    void Release() { offsets_.Release(); }

    // The result's next line.
    void Add(size_t from) {
        offsets_.Append(std::string_view(reinterpret_cast<const char*>(&from), sizeof from));
    }

    size_t lines() const { return offsets_.size() / sizeof(size_t); }
    // Where line `line` (from 0) was taken from; kMadeLine past the last.
    size_t from(size_t line) const {
        if (line >= lines()) return kMadeLine;
        size_t offset;
        std::memcpy(&offset, offsets_.data() + line * sizeof offset, sizeof offset);
        return offset;
    }
    // Memory ran out: the trace is incomplete.
    bool failed() const { return offsets_.failed(); }

  private:
    ByteBuffer offsets_;
};
