// Fuzz harness: the input as an RDB image element, the 32-byte RDB_IMAGE_t record
// (sizes, pixel size and format, imgSize) followed by the pixel bytes. The element
// lies in a block of exactly its size; it is taken over by Image::setFromRDB (the
// bounded form always, the unbounded one when imgSize fits the element, as its caller
// guarantees), converted to 16 bits and to 8 bits, flipped and printed.

#include "FuzzSupport.hh"

#include "Image.hh"
#include "qzRDBIcd.h"

#include <cstdint>
#include <cstring>

using Framework::Image;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SorvekFuzz::silenceLibraryOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(RDB_IMAGE_t))
        return 0;
    SorvekFuzz::Block element(size, data);
    if (!element.data())
        return 0;
    const RDB_IMAGE_t* rec = reinterpret_cast<const RDB_IMAGE_t*>(element.data());
    // spare1[0] chooses an output range for the conversions to 16 bits
    const uint32_t range = rec->spare1[0];

    Image img;
    if (range & 1)
        img.setOutputRange(range >> 1 & 0x7fff, range >> 16);
    if (!img.setFromRDB(rec, size))
        return 0;
    img.print();

    Image red16(img);
    red16.setOutputRange(img.mOutValMin, img.mOutValMax);
    red16.convert(RDB_PIX_FORMAT_RED16);
    red16.flipVert();
    red16.print();
    red16.convert(0);
    red16.print();

    Image grey(img);
    grey.convert(0);
    grey.flipVert();
    grey.print();
    grey.convert(RDB_PIX_FORMAT_RED16);

    // the unbounded form, into an image that already has a buffer (reused or replaced)
    Image again(grey);
    if (rec->imgSize <= size - sizeof(RDB_IMAGE_t) && again.setFromRDB(rec)) {
        again.flipVert();
        again.convert(int(rec->color[0]));
        again.print();
    }
    return 0;
}
