#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// Where byte buffers get their memory. Tests put in one that runs out.
class MemorySource {
  public:
    virtual ~MemorySource() = default;
    // As std::realloc: null when the memory cannot be had, `block` kept then.
    virtual void* Reallocate(void* block, size_t size);
    virtual void Free(void* block);
};

// The process's own heap.
MemorySource& SystemMemory();

// A growable byte array whose allocation failures are reported, not thrown:
// a question file of any size must fail alone, not end the run.
// Once an allocation has failed the buffer stays failed: its bytes are then
// incomplete, and its owner must not use them.
class ByteBuffer {
  public:
    explicit ByteBuffer(MemorySource& memory = SystemMemory()) : memory_(&memory) {}
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Makes room for at least `capacity` bytes in all. False when memory ran out.
    bool Reserve(size_t capacity);

    // Inline while there is room: the rewrite appends a few bytes a line.
    void Append(std::string_view bytes) {
        if (capacity_ - size_ >= bytes.size() && !bytes.empty()) {
            std::memcpy(data_ + size_, bytes.data(), bytes.size());
            size_ += bytes.size();
        } else {
            AppendSlowly(bytes);
        }
    }
    void Append(char byte) {
        if (size_ < capacity_) {
            data_[size_++] = byte;
        } else {
            AppendSlowly(std::string_view(&byte, 1));
        }
    }

    // Room for `count` more bytes at the end; commit what was filled with Commit.
    // Inline while there is room: the rewrite asks for some a line.
    char* SpareRoom(size_t count) {
        return capacity_ - size_ >= count && !failed_ ? data_ + size_ : SpareRoomSlowly(count);
    }
    void Commit(size_t count) { size_ += count; }

    void Clear() { size_ = 0; }
    void Release();

    const char* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool failed() const { return failed_; }
    std::string_view view() const { return {data_, size_}; }

  private:
    bool Grow(size_t needed);
    char* SpareRoomSlowly(size_t count);
    void AppendSlowly(std::string_view bytes);

    MemorySource* memory_;
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};
