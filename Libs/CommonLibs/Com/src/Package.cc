/*
 * Keeps one growable heap block of bytes with an optional size limit. Adding, replacing or partly
 * removing bytes builds a new block, copies into it and only then frees the old one, so a failed
 * allocation leaves the content unchanged. A request over the limit is refused whole and sets a
 * flag that stays until clear(). setData and setSize bypass these steps and leave block and length
 * to the caller.
 */
#include "Package.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Com {

Package::Package(void* ptr, size_t size) : mData(nullptr), mSize(0), mMaxSize(0), mMaxSizeExceeded(false)
{
    // The result is dropped here, so a failed allocation shows only as an empty package.
    init(ptr, size);
}

Package::~Package()
{
    clear();
}

bool Package::init(void* data, size_t size)
{
    clear();
    return addData(data, size);
}

bool Package::addData(void* data, size_t size)
{
    if (size == 0)
        return true;
    if (!data)
        return false;
    // Refuses a sum that would wrap: with 10 bytes held and a size 5 below the maximum, newSize
    // would come out as 4.
    if (size > static_cast<size_t>(-1) - mSize)
        return false;
    const size_t newSize = mSize + size;
    // A limit of 0 means unlimited. With a limit of 100 and 80 bytes held, adding 30 is refused
    // and the 80 stay.
    if (mMaxSize != 0 && newSize > mMaxSize) {
        mMaxSizeExceeded = true;
        return false;
    }
    // The source may lie inside the current block, which realloc may move or
    // release: allocate the new block first and copy from the old one while it
    // is still valid. On failure the old block stays as it was.
    void* block = malloc(newSize);
    if (!block)
        return false;
    if (mSize > 0)
        std::memcpy(block, mData, mSize);
    std::memcpy(static_cast<char*>(block) + mSize, data, size);
    free(mData);
    mData = block;
    mSize = newSize;
    return true;
}

bool Package::reinitData(void* data, size_t size)
{
    if (size == 0 || !data) {
        clear();
        return true;
    }
    // After an oversize request no replacement is accepted until clear() resets the flag, even one
    // that would fit.
    if (mMaxSizeExceeded)
        return false;
    if (mMaxSize != 0 && size > mMaxSize) {
        mMaxSizeExceeded = true;
        return false;
    }
    // Copy before the old block is released: the source may lie inside it.
    void* block = calloc(size, 1);
    if (!block)
        return false;
    std::memcpy(block, data, size);
    free(mData);
    mData = block;
    mSize = size;
    return true;
}

bool Package::removeData(size_t size)
{
    if (size == 0)
        return true;
    if (size >= mSize) {
        free(mData);
        mData = nullptr;
        mSize = 0;
        return true;
    }
    // Removal is from the front: taking 4 of 10 bytes copies the 6 from offset 4 into a new block.
    const size_t rest = mSize - size;
    void* block = malloc(rest);
    if (!block)
        return false;
    std::memcpy(block, static_cast<char*>(mData) + size, rest);
    free(mData);
    mData = block;
    mSize = rest;
    return true;
}

void Package::clear()
{
    free(mData);
    mData = nullptr;
    mSize = 0;
    mMaxSizeExceeded = false;
}

void Package::setMaxSize(size_t size)
{
    if (mSize > size)
        return;
    mMaxSize = size;
}

size_t Package::getSize() const
{
    return mSize;
}

size_t Package::getMaxSize() const
{
    return mMaxSize;
}

void* Package::getData() const
{
    return mData;
}

bool Package::sizeError() const
{
    return mMaxSizeExceeded;
}

// The old block is not freed, which lets a caller take it over by setting null. A new block must
// come from malloc, calloc or realloc, because free() releases it later.
void Package::setData(void* data)
{
    mData = data;
}

void Package::setSize(size_t size)
{
    mSize = size;
}

void Package::print(bool asciiDump) const
{
    fprintf(stderr, "Package::print: mSize = %d of %d bytes, mData = %p, mMaxSizeExceeded = %d\n",
            static_cast<int>(mSize), static_cast<int>(mMaxSize), mData, mMaxSizeExceeded ? 1 : 0);
    if (!asciiDump || mSize == 0 || !mData)
        return;
    fprintf(stderr, "Package::print: contents:\n");
    const unsigned char* p = static_cast<const unsigned char*>(mData);
    for (size_t i = 0; i < mSize; ++i)
        fprintf(stderr, "/ %d (%c) ", static_cast<int>(p[i]), static_cast<char>(p[i]));
    fprintf(stderr, "\n");
}

} // namespace Com
