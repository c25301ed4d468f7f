#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "SorvekExport.hh"
#include "qzRDBIcd.h"

namespace Framework {

class RDBShmLayout;
class RDBShmLoan;
class RDBShmWriter;

/// Builds RDB messages in one owned buffer, finds entries and elements in any message,
/// walks received messages entry by entry into overridable per-package handlers, and
/// prints messages in a readable and a CSV form. All diagnostics and dumps go to the
/// standard error stream; nothing is thrown.
///
/// Received messages are untrusted: every walk stays inside the `headerSize + dataSize`
/// bytes that the message header describes, stops at a message header below 24 bytes,
/// an entry header below 16 bytes or an entry that does not fit, and no printer reads
/// variable data beyond the element that carries it.
class SORVEK_API RDBHandler
{
public:
    RDBHandler();
    /// Releases the handler's own message.
    virtual ~RDBHandler();

    RDBHandler(const RDBHandler&) = delete;
    RDBHandler& operator=(const RDBHandler&) = delete;

    // ---- parsing; derived classes override the handlers of the packages they consume ----

    /// Walks the entries of `msg` and calls parseMessageEntry() for each with the
    /// message's time and frame number. Does nothing for a null message or one without data.
    virtual void parseMessage(RDB_MSG_t* msg);

    /// Hands every element of the entry to the parseEntry() overload of its package (or
    /// to parseStartOfFrame()/parseEndOfFrame()). An entry whose elementSize is below
    /// the size of its record in the form its flags name is reported once and skipped.
    /// Elements that are not 4-byte aligned, or whose variable data counts claim more
    /// than the element holds, are handed over as an aligned copy (with the counts
    /// limited to what the element holds).
    virtual void parseMessageEntry(RDB_MSG_ENTRY_HDR_t* entryHdr, const double& simTime,
                                   const unsigned int& simFrame);
    virtual void parseMessageEntryInfo(const double& simTime, const unsigned int& simFrame,
                                       const unsigned short& pkgId, const unsigned short& flags,
                                       const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseStartOfFrame(const double& simTime, const unsigned int& simFrame);
    virtual void parseEndOfFrame(const double& simTime, const unsigned int& simFrame);

    // One handler per element record. The base versions call parseMessageEntryInfo() and
    // print the element in the readable form. `elemId` counts from 0 within the entry.
    virtual void parseEntry(RDB_GEOMETRY_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_COORD_SYSTEM_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_COORD_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_ROAD_POS_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_LANE_INFO_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_ROADMARK_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_OBJECT_CFG_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_OBJECT_STATE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_VEHICLE_SYSTEMS_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_VEHICLE_SETUP_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_ENGINE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_DRIVETRAIN_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_WHEEL_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_PED_ANIMATION_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_SENSOR_STATE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_SENSOR_OBJECT_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_CAMERA_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_CONTACT_POINT_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_TRAFFIC_SIGN_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_ROAD_STATE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_IMAGE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_LIGHT_SOURCE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_ENVIRONMENT_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_TRIGGER_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_DRIVER_CTRL_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_TRAFFIC_LIGHT_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_SYNC_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_DRIVER_PERCEPTION_t* data, const double& simTime,
                            const unsigned int& simFrame, const unsigned short& pkgId,
                            const unsigned short& flags, const unsigned int& elemId,
                            const unsigned int& totalElem);
    virtual void parseEntry(RDB_FUNCTION_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_ROAD_QUERY_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_POINT_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_TRAJECTORY_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_CUSTOM_SCORING_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_DYN_2_STEER_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_SCP_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_STEER_2_DYN_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_PROXY_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_MOTION_SYSTEM_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_FREESPACE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_DYN_EL_SWITCH_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_DYN_EL_DOF_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_IG_FRAME_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_RT_PERFORMANCE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_CUSTOM_OBJECT_CTRL_TRACK_t* data, const double& simTime,
                            const unsigned int& simFrame, const unsigned short& pkgId,
                            const unsigned short& flags, const unsigned int& elemId,
                            const unsigned int& totalElem);
    virtual void parseEntry(RDB_RAY_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);
    virtual void parseEntry(RDB_SYMBOL_STATE_t* data, const double& simTime, const unsigned int& simFrame,
                            const unsigned short& pkgId, const unsigned short& flags,
                            const unsigned int& elemId, const unsigned int& totalElem);

    // ---- composing and finding in any message ----

    /// Appends `noElements` elements of package `pkgId` to `msg` (a null `msg` makes a new
    /// message with the given time and frame; an existing one keeps its own). Consecutive
    /// additions of the same package and element size are merged into one entry. The
    /// element size is the package's size in the requested form plus `trailingSize`, or
    /// `trailingSize` alone when `isCustom`. Returns the first new (zeroed) element and
    /// stores the reallocated message back into `msg`; every pointer returned earlier is
    /// then invalid. Returns null and leaves `msg` unchanged for 0 elements, sizes that
    /// would pass 32 bits, a malformed `msg` or when memory runs out.
    static void* addPackage(RDB_MSG_t*& msg, double simTime, unsigned int simFrame, unsigned int pkgId,
                            unsigned int noElements = 1, bool extended = false,
                            unsigned long trailingSize = 0, bool isCustom = false);
    /// addPackage() with exactly `elementSize` bytes per element.
    static void* addCustomPackage(RDB_MSG_t*& msg, double simTime, unsigned int simFrame, unsigned int pkgId,
                                  unsigned int noElements, unsigned long elementSize);

    /// First entry of package `pkgId` whose flags bit 0 equals `extended`; null if none.
    /// The result points into `msg` and may be unaligned: copy fields out with memcpy.
    static RDB_MSG_ENTRY_HDR_t* getEntryHdr(RDB_MSG_t* msg, unsigned int pkgId, bool extended = false);
    /// First element of the first matching entry, with its element count in `noElements`;
    /// null (count 0) if there is none. A frame delimiter entry yields the address behind
    /// its header with count 0.
    static void* getFirstEntry(RDB_MSG_t* msg, unsigned int pkgId, unsigned int& noElements,
                               bool extended = false);
    /// Reads the primary id of the element (the identifying field of its package) into
    /// `id`; false (id untouched) for packages without one or a null element.
    static bool retrievePrimaryId(const unsigned short& pkgId, const void* data, unsigned int& id);
    /// Element size of the package in base or extended form; 0 for unknown ids.
    static unsigned int pkgId2size(unsigned int pkgId, bool extended = false);

    // ---- the handler's own message ----

    /// Discards the own message (frees it; the pointer becomes null).
    void initMsg();
    // Inline, so that composing one element at a time costs no call into the library
    // while the same package goes into the last entry; the library exports both all
    // the same.
    SORVEK_API inline void* addPackage(double simTime, unsigned int simFrame, unsigned int pkgId,
                                       unsigned int noElements = 1, bool extended = false,
                                       unsigned long trailingSize = 0, bool isCustom = false);
    SORVEK_API inline void* addCustomPackage(double simTime, unsigned int simFrame, unsigned int pkgId,
                                             unsigned int noElements, unsigned long elementSize);
    /// The own message (owned by the handler; null until the first package is added).
    RDB_MSG_t* getMsg();
    RDB_MSG_HDR_t* getMsgHdr();
    /// headerSize + dataSize of the own message, 0 without one.
    unsigned int getMsgTotalSize();
    void* getFirstEntry(unsigned int pkgId, unsigned int& noElements, bool extended = false);
    RDB_MSG_ENTRY_HDR_t* getEntryHdr(unsigned int pkgId, bool extended = false);

    // ---- name tables ----

    /// Name of the package, "unknown" for ids without one.
    static std::string pkgId2string(unsigned int id);
    static std::string objectType2string(unsigned int type);
    static std::string objectCategory2string(unsigned int category);
    static std::string coordType2string(unsigned int type);
    /// Value of an object type name (exact spelling), 0 for unknown names.
    static unsigned int objectString2type(const std::string& name);
    /// Value of an object category name, 0 for unknown names.
    static unsigned int objectString2category(const std::string& name);

    // ---- text dump (standard error) ----

    /// `n` spaces (0 to 254) in one buffer shared by all printers; 255 and above return the
    /// buffer unchanged. The result is valid until the next call.
    static const char* getIdentString(unsigned int n);

    /// Prints the message: readable (entries, with `details` their elements), as one CSV
    /// line per frame (`csv`) or as the CSV column names (`csvHeader`, which wins over
    /// `csv` for the elements); `binDump` adds a hexadecimal dump.
    static void printMessage(RDB_MSG_t* msg, bool details = false, bool binDump = false, bool csv = false,
                             bool csvHeader = false);
    /// Prints one entry. The entry's sizes are trusted: call it on entries of a checked message.
    static void printMessageEntry(RDB_MSG_ENTRY_HDR_t* entryHdr, bool details = false, bool csv = false,
                                  bool csvHeader = false);
    /// Prints one element of the entry, reading no more than the entry's elementSize from
    /// `data`; false for null arguments, packages without a printer and elements smaller
    /// than their record. An occlusion matrix prints its image fields in the readable form
    /// in every mode, and its 32-bit matrix rows in the readable mode only.
    static bool printMessageEntryElement(RDB_MSG_ENTRY_HDR_t* entryHdr, void* data, unsigned char ident = 0,
                                         bool csv = false, bool csvHeader = false);

    // Element printers: readable (one field per line, indented by `ident`), CSV values or
    // CSV column names. Records that announce data behind them (road marks, trajectories,
    // extended traffic lights) print that data too: it must follow the record in memory.
    static void print(const RDB_GEOMETRY_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_COORD_SYSTEM_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_COORD_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_ROAD_POS_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_LANE_INFO_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_ROADMARK_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_OBJECT_CFG_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_OBJECT_STATE_t& info, bool extended = false, unsigned char ident = 0,
                      bool csv = false, bool csvHeader = false);
    static void print(const RDB_VEHICLE_SYSTEMS_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_VEHICLE_SETUP_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_ENGINE_t& info, bool extended = false, unsigned char ident = 0,
                      bool csv = false, bool csvHeader = false);
    static void print(const RDB_DRIVETRAIN_t& info, bool extended = false, unsigned char ident = 0,
                      bool csv = false, bool csvHeader = false);
    static void print(const RDB_WHEEL_t& info, bool extended = false, unsigned char ident = 0,
                      bool csv = false, bool csvHeader = false);
    static void print(const RDB_PED_ANIMATION_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_SENSOR_STATE_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_SENSOR_OBJECT_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_CAMERA_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_CONTACT_POINT_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_TRAFFIC_SIGN_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_ROAD_STATE_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_IMAGE_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_LIGHT_SOURCE_t& info, bool extended = false, unsigned char ident = 0,
                      bool csv = false, bool csvHeader = false);
    static void print(const RDB_ENVIRONMENT_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_TRIGGER_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_DRIVER_CTRL_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_TRAFFIC_LIGHT_t& info, bool extended = false, unsigned char ident = 0,
                      bool csv = false, bool csvHeader = false);
    static void print(const RDB_SYNC_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_DRIVER_PERCEPTION_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_FUNCTION_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_ROAD_QUERY_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_POINT_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_TRAJECTORY_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_CUSTOM_SCORING_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_DYN_2_STEER_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_SCP_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_STEER_2_DYN_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_PROXY_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_MOTION_SYSTEM_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_FREESPACE_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_DYN_EL_SWITCH_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_DYN_EL_DOF_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_IG_FRAME_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_RT_PERFORMANCE_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_CUSTOM_OBJECT_CTRL_TRACK_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_RAY_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);
    static void print(const RDB_SYMBOL_STATE_t& info, unsigned char ident = 0, bool csv = false,
                      bool csvHeader = false);

    /// The element sizes of the packages 1 to 31, base and (where it differs) extended.
    static void printPackageSizes();
    /// `height` rows of `width` values; nothing in CSV or header mode.
    static void printMatrix(const int* data, unsigned int width, unsigned int height, bool csv = false,
                            bool csvHeader = false);

    // ---- shared-memory buffers ----
    // The handler also works on an RDB shared-memory segment: a header, one
    // description per buffer and the buffers themselves. Every access stays inside the
    // segment's size when it is known (shmConfigure, or shmSetAddress with a size; a
    // segment smaller than the header has no header and no buffers); without a size,
    // the layout in the segment header bounds the accesses. The flags word of each
    // buffer is changed with atomic operations only, so that the writer and readers in
    // other processes never lose each other's updates.

    /// Why the last shmWriteMsg() (or RDBShmReader::read()) did not succeed.
    enum ShmResult
    {
        shmOk = 0,    ///< done
        shmNoSegment, ///< no segment set (or refused), or a segment too small for its header
        shmNoMessage, ///< no message given
        shmTooLarge,  ///< the message is larger than the buffer
        shmTimeOut,   ///< the buffer did not become free (or ready) within the time-out
        shmDamaged,   ///< the layout names no usable buffer (none, or one outside the segment)
        shmInUse      ///< a loan (RDBShmLoan) or borrow (RDBShmBorrow) of this side is still out
    };
    /// The name of a result ("shmTimeOut", ...), for reports.
    static const char* shmResultName(ShmResult result);

    /// Default of the busy phase of the shared-memory waits, in seconds (100 us):
    /// a buffer released or filled within that time is seen within about a
    /// microsecond; after it the waits poll every 10 microseconds with sleeps.
    static constexpr double sShmDefaultSpinBound = 100e-6;
    /// Default number of consecutive time-outs after which shmWriteMsg() stops
    /// waiting for the readers that caused them.
    static constexpr unsigned sShmDefaultDeadReaderTimeOuts = 3;
    /// Interval, in seconds, at which readers taken for dead are offered a frame again.
    static constexpr double sShmDeadReaderOfferInterval = 0.5;

    /// Remembers the segment start and its size in bytes. Without a size (0), the size
    /// is taken from the process's memory map: the extent from `addr` to the end of the
    /// mapping that holds it (and, within that, the segment's own layout bounds the
    /// accesses). True if the segment is set; false (and no segment) for a null
    /// address or, without a size, an address inside no readable mapping (reported).
    /// The segment is not changed. Passing the size spares the look-up of the map.
    bool shmSetAddress(void* addr, unsigned long segmentSize = 0);
    /// Lays out a new segment of `totalSize` bytes with `noBuffers` buffers of equal size
    /// directly behind the header and descriptions. False if `noBuffers` is 0 or above
    /// 255 or `addr` is null; true otherwise, also when the size leaves no room for the
    /// buffers (they get size 0, with a message).
    bool shmConfigure(void* addr, unsigned int noBuffers, unsigned long totalSize);
    /// Recomputes the buffer offsets from buffer 0's offset and the buffer sizes, and
    /// the header's dataSize.
    void shmHdrUpdate();
    /// The segment header; null without segment or when the segment is too small for it.
    RDB_SHM_HDR_t* shmGetHdr();
    /// Number of buffers; 0 without segment.
    unsigned int shmGetNoBuffers();
    /// Description of buffer `index`; null without one (outside the segment, or over
    /// the segment header because headerSize is below 12).
    RDB_SHM_BUFFER_INFO_t* shmBufferGetInfo(unsigned int index);
    /// First byte of buffer `index`; null without buffer or when the buffer does not
    /// lie inside the segment behind the header and all descriptions.
    void* shmBufferGetPtr(unsigned int index);
    unsigned int shmBufferGetSize(unsigned int index);
    void shmBufferSetSize(unsigned int index, unsigned int size);
    void shmBufferSetId(unsigned int index, unsigned short id);
    /// The flags word (acquire order); 0 without description.
    unsigned int shmBufferGetFlags(unsigned int index);
    /// Stores `mask` as the flags word (release order).
    void shmBufferSetFlags(unsigned int index, unsigned int mask);
    void shmBufferAddFlags(unsigned int index, unsigned int mask);
    void shmBufferReleaseFlags(unsigned int index, unsigned int mask);
    /// True if every bit of `mask` is set (acquire order); false without description.
    bool shmBufferHasFlags(unsigned int index, unsigned int mask);
    /// The lock bit; a buffer without description counts as locked.
    bool shmBufferIsLocked(unsigned int index);
    bool shmBufferLock(unsigned int index);
    bool shmBufferRelease(unsigned int index);
    /// Zeroes the whole buffer; false without buffer, or when it is locked and not `force`d.
    bool shmBufferClear(unsigned int index, bool force);
    /// Bytes taken by the complete messages at the start of the buffer; 0 without buffer.
    unsigned int shmBufferGetUsedSize(unsigned int index);
    /// Appends a copy of `msg` behind the messages in buffer `index`; false without
    /// buffer or message, or when it does not fit.
    bool addMsgToShm(unsigned int index, RDB_MSG_t* msg);
    /// Copies the handler's own message to the start of buffer `index`; with `adjust`,
    /// first sets the buffer's size to the message's size and updates the header
    /// (only when the message fits the segment, and, when the segment's size is not
    /// known, only when the moved buffers stay inside the present layout). False
    /// without buffer or message, and when nothing was copied because it does not fit.
    bool mapMsgToShm(unsigned int index, bool adjust);
    /// The writer's side of the buffer protocol in one call: takes the buffer that
    /// follows `lastBuffer` (of two buffers the one not written last; otherwise buffer
    /// 0), waits until its flags are 0 and locks it in one atomic step (busy for the
    /// spin bound, then polling every 10 microseconds), leaves in it exactly what
    /// clearing it and appending `msg` leaves (writing only the bytes that change; a
    /// message larger than the buffer is not written: the buffer is left empty), sets
    /// the readers' `releaseMask` and releases the lock; `lastBuffer` is then set to
    /// the buffer used. True when the message was written. A negative `timeout`
    /// (seconds) waits without limit. False, with the reason in shmLastResult(), when
    /// there is no segment, buffer or message; when the message did not fit (the
    /// readers still find the empty buffer with their bits, and `lastBuffer` moves on);
    /// and when the buffer did not become free in time (nothing changed; a retry goes
    /// to the same buffer, so that readers still see the frames in order).
    ///
    /// Readers whose bits kept the buffer unreleased for shmGetDeadReaderTimeOuts()
    /// time-outs in a row are taken for dead (reported once): from then on the writer
    /// does not wait for their bits and leaves them out of the release mask, except
    /// that every sShmDeadReaderOfferInterval seconds one frame carries them again;
    /// a reader that releases such a frame is taken back.
    bool shmWriteMsg(RDB_MSG_t* msg, unsigned int releaseMask, int& lastBuffer, double timeout = 1.0);
    /// The writer's side without the copy: lends the buffer that shmWriteMsg() would
    /// write next (waiting and locking as it does), for a message composed in place and
    /// published with RDBShmLoan::commit(), which sets `lastBuffer`. The loan is not
    /// valid (its result says why) when no buffer could be taken; one loan at a time.
    RDBShmLoan shmLoan(int& lastBuffer, double timeout = 1.0);
    /// Reason of the last shmWriteMsg(): shmOk after success.
    ShmResult shmLastResult() const;
    /// Busy phase of the writer's wait in seconds (default sShmDefaultSpinBound);
    /// negative values count as 0.
    void shmSetSpinBound(double seconds);
    double shmGetSpinBound() const;
    /// Consecutive time-outs after which the readers that caused them are taken for
    /// dead (default sShmDefaultDeadReaderTimeOuts); 0 waits for them for ever.
    void shmSetDeadReaderTimeOuts(unsigned int count);
    unsigned int shmGetDeadReaderTimeOuts() const;
    /// Release-mask bits that the writer presently takes for dead readers.
    unsigned int shmDeadReaders() const;

protected:
    RDB_MSG_t* mMsg;        ///< the message being built; owned (C allocator), null until the first package
    RDB_SHM_HDR_t* mShmHdr; ///< start of the shared-memory segment worked on; not owned, null until set
    unsigned long mShmSize = 0; ///< size of that segment in bytes; 0 when not known
    bool mShmSizeKnown = false; ///< mShmSize is the segment's given size (else the mapping's extent)

private:
    /// Deletes the writer's state (its type is internal).
    struct ShmWriterDelete
    {
        void operator()(RDBShmWriter* writer) const;
    };
    static RDBShmWriter* newShmWriter();
    /// The segment as the layout code sees it: its start and extent.
    RDBShmLayout shmLayout() const;

    /// The writer's settings and its state across calls of shmWriteMsg().
    std::unique_ptr<RDBShmWriter, ShmWriterDelete> mShmWriter{newShmWriter()};

    // The handler's own message grows geometrically (its block may be larger than the
    // message); initMsg() keeps the block as a spare for the next message.
    RDB_MSG_t* mMsgSpare = nullptr;       ///< owned (C allocator); only while mMsg is null
    const RDB_MSG_t* mMsgKnown = nullptr; ///< the message of the handler's last addition (not owned)
    uint32_t mMsgEnd = 0;                 ///< its headerSize + dataSize after that addition; 0: unknown
    uint32_t mLastEntry = 0;              ///< offset of its last entry after that addition
    uint64_t mMsgCapacity = 0;            ///< bytes of its block
    /// The element size of the last addition's arguments.
    struct
    {
        unsigned int pkgId = ~0u;
        bool extended = false;
        unsigned long trailing = 0;
        bool custom = false;
        uint64_t elementSize = 0;
    } mSizeOf;
    /// addPackage() on the own message beyond its fast path (kept apart so that the fast
    /// path stays small); it also notes the element size of its arguments in mSizeOf.
    __attribute__((noinline)) void* addToOwnMsg(double simTime, unsigned int simFrame, unsigned int pkgId,
                                                unsigned int noElements, bool extended,
                                                unsigned long trailingSize, bool isCustom);
    /// True when mMsg is the message of the handler's last addition, unchanged since.
    bool ownMsgIntact() const;
};

inline void* RDBHandler::addPackage(double simTime, unsigned int simFrame, unsigned int pkgId,
                                    unsigned int noElements, bool extended, unsigned long trailingSize,
                                    bool isCustom)
{
    // The same package as the last addition again, into the last entry of the handler's
    // unchanged message with room in its block: only the sizes change. Everything else
    // (another package, a changed or replaced message, a full block) takes the general
    // path, which leaves the same bytes.
    if (mMsg && mMsg == mMsgKnown && noElements != 0 && pkgId == mSizeOf.pkgId &&
        extended == mSizeOf.extended && trailingSize == mSizeOf.trailing && isCustom == mSizeOf.custom) {
        const uint64_t elementSize = mSizeOf.elementSize;
        const uint64_t added = elementSize * noElements;
        // Field by field, each read and written in its own width, so that the next call
        // reads what this one stored without a stall.
        unsigned char* b = reinterpret_cast<unsigned char*>(mMsg);
        unsigned char* e = b + mLastEntry;
        uint32_t msgHeader, msgData, entryHeader, entryData, entryElement;
        uint16_t entryPkg;
        std::memcpy(&msgHeader, b + offsetof(RDB_MSG_HDR_t, headerSize), sizeof msgHeader);
        std::memcpy(&msgData, b + offsetof(RDB_MSG_HDR_t, dataSize), sizeof msgData);
        std::memcpy(&entryHeader, e + offsetof(RDB_MSG_ENTRY_HDR_t, headerSize), sizeof entryHeader);
        std::memcpy(&entryData, e + offsetof(RDB_MSG_ENTRY_HDR_t, dataSize), sizeof entryData);
        std::memcpy(&entryElement, e + offsetof(RDB_MSG_ENTRY_HDR_t, elementSize), sizeof entryElement);
        std::memcpy(&entryPkg, e + offsetof(RDB_MSG_ENTRY_HDR_t, pkgId), sizeof entryPkg);
        const uint64_t end = uint64_t(mMsgEnd) + added;
        if (msgHeader == sizeof(RDB_MSG_HDR_t) && uint64_t(msgHeader) + msgData == mMsgEnd &&
            entryHeader == sizeof(RDB_MSG_ENTRY_HDR_t) &&
            uint64_t(mLastEntry) + sizeof(RDB_MSG_ENTRY_HDR_t) + entryData == mMsgEnd && entryPkg == pkgId &&
            entryElement == elementSize && end <= mMsgCapacity && end <= 0xFFFFFFFFull) {
            const uint32_t newMsgData = uint32_t(msgData + added);
            const uint32_t newEntryData = uint32_t(entryData + added);
            const uint16_t entryFlags = uint16_t(extended ? RDB_PKG_FLAG_EXTENDED : RDB_PKG_FLAG_NONE);
            std::memcpy(b + offsetof(RDB_MSG_HDR_t, dataSize), &newMsgData, sizeof newMsgData);
            std::memcpy(e + offsetof(RDB_MSG_ENTRY_HDR_t, dataSize), &newEntryData, sizeof newEntryData);
            std::memcpy(e + offsetof(RDB_MSG_ENTRY_HDR_t, flags), &entryFlags, sizeof entryFlags);
            unsigned char* first = b + mMsgEnd;
            std::memset(first, 0, size_t(added));
            mMsgEnd = uint32_t(end);
            return first;
        }
    }
    return addToOwnMsg(simTime, simFrame, pkgId, noElements, extended, trailingSize, isCustom);
}

inline void* RDBHandler::addCustomPackage(double simTime, unsigned int simFrame, unsigned int pkgId,
                                          unsigned int noElements, unsigned long elementSize)
{
    // through the own message's path, so that custom packages get its fast path and its
    // geometric growth as well
    return addPackage(simTime, simFrame, pkgId, noElements, false, elementSize, true);
}

} // namespace Framework
