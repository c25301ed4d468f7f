/*
 * scpIcd.h -- header and constants of the SCP control protocol.
 *
 * An SCP message is the 136-byte header SCP_MSG_HDR_t followed by dataSize bytes
 * of XML text, the last of which is the terminating zero byte. All numbers are in
 * the byte order of the host (little-endian on the supported platform). On a byte
 * stream a message is complete once 136 bytes and then dataSize more have arrived.
 *
 * Plain C (C11 and later) and C++ (C++11 and later); depends on <stdint.h> only.
 * The packing is pushed and popped here, so including this header changes no
 * other type's layout.
 */
#ifndef SCP_ICD_H
#define SCP_ICD_H

#include <stdint.h>

/* Compile-time check of a record size: _Static_assert in C, static_assert in C++. */
#ifdef __cplusplus
#define SCP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SCP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define SCP_MAGIC_NO 40108     /* 0x9CAC: first 16-bit word of every SCP message */
#define SCP_VERSION 1          /* version of the messages built here */
#define SCP_DEFAULT_PORT 48179 /* TCP port of the SCP service */
#define SCP_NAME_LENGTH 64     /* size of sender and receiver, zero byte included */
#define SCP_NAME_MAX_CHARS 63  /* longest name that fits with its terminating zero */
#define SCP_HEADER_SIZE 136    /* the text starts at this offset of a message */

#pragma pack(push, 4)

/** Header of an SCP message; dataSize counts the text bytes including the final zero. */
typedef struct SCP_MSG_HDR_t
{
    uint16_t magicNo;               /* SCP_MAGIC_NO */
    uint16_t version;               /* SCP_VERSION */
    char sender[SCP_NAME_LENGTH];   /* zero-terminated, zero-padded */
    char receiver[SCP_NAME_LENGTH]; /* zero-terminated, zero-padded */
    uint32_t dataSize;              /* bytes of text behind the header */
} SCP_MSG_HDR_t;

#pragma pack(pop)

SCP_STATIC_ASSERT(sizeof(SCP_MSG_HDR_t) == SCP_HEADER_SIZE, "SCP_MSG_HDR_t must be 136 bytes");

#endif /* SCP_ICD_H */
