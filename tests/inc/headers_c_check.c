/* Both protocol headers as a C11 consumer sees them: they compile alone, with
 * pedantic warnings as errors, and give the same sizes and offsets as in C++.
 * Exits with 0 when every check holds, else prints the failed ones and exits 1. */
#include "qzRDBIcd.h"
#include "qzRDBIcd.h" /* a second inclusion is harmless */
#include "scpIcd.h"

#include <stddef.h>
#include <stdio.h>

/* declared after the headers: keeps its natural layout */
struct AfterTheHeaders
{
    /* A char before a double makes leftover packing visible, because natural alignment puts
       padding between them. */
    char c;
    double d;
};

/* These assertions fail the compilation itself. The 40 is the 24-byte message header plus the
   16-byte entry header, whose sizes main checks. */
_Static_assert(offsetof(RDB_MSG_t, u) == 40, "RDB_MSG_t union at 40");
_Static_assert(offsetof(RDB_TRAJECTORY_t, spacing) == 4, "trajectory spacing at 4");
_Static_assert(offsetof(RDB_OBJECT_STATE_t, ext.speed) == 112, "object state speed at 112");
_Static_assert(offsetof(RDB_TRAFFIC_LIGHT_t, ext.dataSize) == 24, "traffic light dataSize at 24");
_Static_assert(offsetof(SCP_MSG_HDR_t, dataSize) == 132, "SCP dataSize at 132");
_Static_assert(_Alignof(RDB_MSG_t) <= 4, "RDB records align at most to 4 bytes");

/* Counts failed checks across the run; main turns it into the exit status. */
static int failures = 0;

/* Reports a mismatch and returns, so one run lists every failed check instead of stopping at the
   first. */
static void check(int ok, const char* what, size_t got, size_t want)
{
    if (!ok) {
        /* size_t differs in width between platforms; the casts make the arguments match %lu. */
        fprintf(stderr, "headers_c_check: %s is %lu, expected %lu\n", what, (unsigned long)got,
                (unsigned long)want);
        ++failures;
    }
}

/* Evaluates got and want twice, so pass expressions without side effects. Casting both to size_t
   also avoids comparing signed with unsigned values. */
#define CHECK_EQ(what, got, want) check((size_t)(got) == (size_t)(want), what, (size_t)(got), (size_t)(want))

int main(void)
{
    RDB_MSG_t msg = {0};
    SCP_MSG_HDR_t scp = {0};

    /* These assignments make the C compiler resolve the nested member names and constants; of the
       stored values, only pos.x is read back below. */
    msg.hdr.magicNo = RDB_MAGIC_NO;
    msg.entryHdr.pkgId = RDB_PKG_ID_OBJECT_STATE;
    msg.entryHdr.flags = RDB_PKG_FLAG_EXTENDED;
    msg.u.objectState.base.pos.x = 1.5;
    scp.magicNo = SCP_MAGIC_NO;

    /* With the union at offset 40, a total of 1144 leaves 1104 bytes for it and any tail padding. */
    CHECK_EQ("sizeof(RDB_MSG_t)", sizeof msg, 1144);
    CHECK_EQ("sizeof(RDB_MSG_HDR_t)", sizeof(RDB_MSG_HDR_t), 24);
    CHECK_EQ("sizeof(RDB_MSG_ENTRY_HDR_t)", sizeof(RDB_MSG_ENTRY_HDR_t), 16);
    CHECK_EQ("offsetof(RDB_MSG_HDR_t, simTime)", offsetof(RDB_MSG_HDR_t, simTime), 16);
    CHECK_EQ("offsetof(RDB_LANE_INFO_t, playerId)", offsetof(RDB_LANE_INFO_t, playerId), 48);
    CHECK_EQ("offsetof(RDB_SENSOR_OBJECT_t, dist)", offsetof(RDB_SENSOR_OBJECT_t, dist), 12);
    CHECK_EQ("offsetof(RDB_SENSOR_STATE_t, fovOffHV)", offsetof(RDB_SENSOR_STATE_t, fovOffHV), 140);
    CHECK_EQ("offsetof(RDB_LIGHT_SOURCE_t, ext.nearFar)", offsetof(RDB_LIGHT_SOURCE_t, ext.nearFar), 60);
    CHECK_EQ("offsetof(RDB_WHEEL_t, ext)", offsetof(RDB_WHEEL_t, ext), 44);
    CHECK_EQ("offsetof(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, initialRoadDeltaS)",
             offsetof(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, initialRoadDeltaS), 12);
    CHECK_EQ("offsetof(RDB_SHM_BUFFER_INFO_t, offset)", offsetof(RDB_SHM_BUFFER_INFO_t, offset), 16);
    CHECK_EQ("sizeof(RDB_SHM_HDR_t)", sizeof(RDB_SHM_HDR_t), 12);
    CHECK_EQ("sizeof(SCP_MSG_HDR_t)", sizeof scp, 136);
    CHECK_EQ("offsetof(SCP_MSG_HDR_t, receiver)", offsetof(SCP_MSG_HDR_t, receiver), 68);
    CHECK_EQ("offsetof(struct AfterTheHeaders, d)", offsetof(struct AfterTheHeaders, d), _Alignof(double));
    CHECK_EQ("RDB_PKG_ROAD_QUERY", RDB_PKG_ROAD_QUERY, 32);
    CHECK_EQ("SCP_DEFAULT_PORT", SCP_DEFAULT_PORT, 48179);
    /* Passes the result of the comparison, since the cast to size_t would cut 1.5 down to 1. The
       value is exact in binary, so == is reliable. */
    CHECK_EQ("msg.u.objectState.base.pos.x", msg.u.objectState.base.pos.x == 1.5, 1);

    if (failures == 0)
        printf("headers_c_check: all checks hold\n");
    /* Returns 1 rather than the count, because an exit status keeps only eight bits and 256
       failures would read as 0. */
    return failures == 0 ? 0 : 1;
}
