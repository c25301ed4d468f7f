#pragma once

#include <cstddef>

#include "SorvekExport.hh"

namespace Com {

/// Growable byte buffer with an optional size limit. An addition or replacement
/// that would pass the limit is refused and sets a sticky error flag that only
/// clear() resets. Storage grows to the exact new size (no spare capacity).
/// The bytes come from the C allocator; a caller may lend the buffer a block
/// with setData/setSize (see there).
class SORVEK_API Package
{
public:
    /// Starts empty without a limit, then performs init(ptr, size).
    Package(void* ptr = nullptr, size_t size = 0);

    /// Performs clear().
    virtual ~Package();

    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    /// clear(), then addData(data, size).
    bool init(void* data, size_t size);

    /// Appends a copy of `size` bytes. Adding 0 bytes returns true. Returns false
    /// and keeps the content when `data` is null (the flag is untouched), when the
    /// limit would be passed (then sizeError() is true) or when memory runs out.
    /// `data` may lie inside the buffer's own content.
    bool addData(void* data, size_t size);

    /// Replaces the whole content with a copy of `size` bytes; a null source or
    /// 0 bytes empties the buffer (clear) and returns true. Refused (false, content
    /// kept) while sizeError() is set, when `size` passes the limit (sets the
    /// flag) or when memory runs out. `data` may lie inside the buffer's content.
    bool reinitData(void* data, size_t size);

    /// Removes the first `size` bytes (all of them if fewer are held) and keeps
    /// the rest, the limit and the size-error flag. Returns false only when memory
    /// for the rest runs out; the content is then unchanged.
    bool removeData(size_t size);

    /// Releases the bytes and clears the size-error flag; the limit is kept.
    void clear();

    /// Sets the limit (0: none) unless more than `size` bytes are held.
    void setMaxSize(size_t size);

    size_t getSize() const;
    size_t getMaxSize() const;
    void* getData() const;
    bool sizeError() const;

    /// Store the fields as given, without copying, releasing or checking. A caller
    /// that lends a block this way sets them back to null and 0 before the buffer
    /// is cleared or destroyed; a block handed over for good must come from the C
    /// allocator.
    void setData(void* data);
    void setSize(size_t size);

    /// Writes the size, limit, address and flag to the standard error stream and,
    /// with `asciiDump`, every byte as "/ number (character) ".
    void print(bool asciiDump) const;

protected:
    void* mData;           ///< owned, from the C allocator; null when empty
    size_t mSize;          ///< valid bytes in mData
    size_t mMaxSize;       ///< limit of mSize; 0 means none
    bool mMaxSizeExceeded; ///< an addition or replacement was refused for size
};

} // namespace Com
