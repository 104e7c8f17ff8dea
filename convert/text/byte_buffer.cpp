/*
 * Appends and spare-room requests that outrun the capacity pass through Grow, which picks the new
 * size, to Reserve, the one place that allocates. When the memory source refuses, a flag is set
 * that later growth checks first, so the failure sticks without an exception.
 */
#include "convert/text/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

void* MemorySource::Reallocate(void* block, size_t size) { return std::realloc(block, size); }

void MemorySource::Free(void* block) { std::free(block); }

MemorySource& SystemMemory() {
    static MemorySource heap;
    return heap;
}

ByteBuffer::~ByteBuffer() { memory_->Free(data_); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : memory_(other.memory_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      failed_(std::exchange(other.failed_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        // The old block goes back to the source that gave it, so this comes before memory_
        // changes.
        memory_->Free(data_);
        memory_ = other.memory_;
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

// Leaves failed_ as it is: giving memory back does not restore lost bytes.
void ByteBuffer::Release() {
    memory_->Free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

bool ByteBuffer::Reserve(size_t capacity) {
    if (failed_) return false;
    if (capacity <= capacity_) return true;
    void* grown = memory_->Reallocate(data_, capacity);
    // The old block is still owned here, so data_ and capacity_ stay valid for the destructor.
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
}

bool ByteBuffer::Grow(size_t needed) {
    if (failed_) return false;
    // Compared by subtraction, because size_ + needed could wrap round to a small number.
    if (needed > std::numeric_limits<size_t>::max() - size_) {
        failed_ = true;
        return false;
    }
    size_t wanted = size_ + needed;
    if (wanted <= capacity_) return true;
    // With 90 of 100 bytes used, 20 more reserve 200, but 300 more reserve exactly 390.
    size_t doubled = capacity_ > std::numeric_limits<size_t>::max() / 2 ? wanted : capacity_ * 2;
    return Reserve(doubled > wanted ? doubled : wanted);
}

void ByteBuffer::AppendSlowly(std::string_view bytes) {
    if (bytes.empty() || !Grow(bytes.size())) return;
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

char* ByteBuffer::SpareRoomSlowly(size_t count) { return Grow(count) ? data_ + size_ : nullptr; }
