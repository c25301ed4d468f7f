#pragma once
// A buffer of the caller (bytes, bytearray, memoryview, numpy array) as the bytes it
// holds, for the calls that read a message out of it.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace SorvekPython {

/// A buffer of the caller as C-contiguous bytes, held for the call. A buffer whose
/// elements do not follow each other in memory (a strided view) raises ValueError:
/// its size in bytes read from its start would be other bytes than its elements.
struct Bytes
{
    explicit Bytes(const pybind11::buffer& b) : info(b.request())
    {
        if (!isContiguous())
            throw pybind11::value_error("the buffer is not contiguous");
    }
    bool isContiguous() const
    {
        pybind11::ssize_t expect = info.itemsize;
        for (pybind11::ssize_t d = info.ndim - 1; d >= 0; --d) {
            if (info.shape[size_t(d)] != 1 && info.strides[size_t(d)] != expect)
                return false;
            expect *= info.shape[size_t(d)];
        }
        return true;
    }
    const uint8_t* data() const { return static_cast<const uint8_t*>(info.ptr); }
    size_t size() const { return size_t(info.size) * size_t(info.itemsize); }
    pybind11::buffer_info info;
};

} // namespace SorvekPython
