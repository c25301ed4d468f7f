/*
 * qzRDBIcd.h -- records and constants of the RDB runtime data protocol.
 *
 * An RDB message is a 24-byte header (RDB_MSG_HDR_t) followed by entries; each
 * entry is a 16-byte entry header (RDB_MSG_ENTRY_HDR_t) followed by an array of
 * equally sized elements of one package. The same byte image travels over the
 * network and through shared-memory buffers (RDB_SHM_HDR_t, RDB_SHM_BUFFER_INFO_t).
 *
 * Layout rules that every record below follows:
 *  - little-endian, fields are never converted;
 *  - alignment of at most 4 bytes: a double may stand at an offset such as 4 or 12,
 *    so code must not form a (double*) or (double&) to such a field; copy it out
 *    with memcpy instead;
 *  - every offset and size is fixed; gaps are named fields (spare..., padding);
 *  - texts are fixed-size, zero-terminated char arrays.
 *
 * Plain C (C11 and later) and C++ (C++11 and later); depends on <stdint.h> only.
 * The packing is pushed and popped here, so including this header changes no
 * other type's layout.
 */
#ifndef QZ_RDB_ICD_H
#define QZ_RDB_ICD_H

#include <stdint.h>

/* Compile-time check of a record size: _Static_assert in C, static_assert in C++. */
#ifdef __cplusplus
#define RDB_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define RDB_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ------------------------------------------------------------------------- */
/* Message and entry header constants                                        */
/* ------------------------------------------------------------------------- */

#define RDB_MAGIC_NO 0x8B80 /* 35712: first 16-bit word of every RDB message */
#define RDB_VERSION 0x011F  /* protocol version of the messages built here */

#define RDB_PKG_FLAG_NONE 0x0000
#define RDB_PKG_FLAG_EXTENDED 0x0001 /* entry flags bit 0: elements carry base and ext */

/* sizes of the fixed text fields */
#define RDB_SIZE_OBJECT_NAME 32
#define RDB_SIZE_FILENAME 1024
#define RDB_SIZE_SCP_NAME 64

/* ------------------------------------------------------------------------- */
/* Package identifiers                                                       */
/* ------------------------------------------------------------------------- */

#define RDB_PKG_ID_START_OF_FRAME 1
#define RDB_PKG_ID_END_OF_FRAME 2
#define RDB_PKG_ID_COORD_SYSTEM 3
#define RDB_PKG_ID_COORD 4
#define RDB_PKG_ID_ROAD_POS 5
#define RDB_PKG_ID_LANE_INFO 6
#define RDB_PKG_ID_ROADMARK 7
#define RDB_PKG_ID_OBJECT_CFG 8
#define RDB_PKG_ID_OBJECT_STATE 9
#define RDB_PKG_ID_VEHICLE_SYSTEMS 10
#define RDB_PKG_ID_VEHICLE_SETUP 11
#define RDB_PKG_ID_ENGINE 12
#define RDB_PKG_ID_DRIVETRAIN 13
#define RDB_PKG_ID_WHEEL 14
#define RDB_PKG_ID_PED_ANIMATION 15
#define RDB_PKG_ID_SENSOR_STATE 16
#define RDB_PKG_ID_SENSOR_OBJECT 17
#define RDB_PKG_ID_CAMERA 18
#define RDB_PKG_ID_CONTACT_POINT 19
#define RDB_PKG_ID_TRAFFIC_SIGN 20
#define RDB_PKG_ID_ROAD_STATE 21
#define RDB_PKG_ID_IMAGE 22
#define RDB_PKG_ID_LIGHT_SOURCE 23
#define RDB_PKG_ID_ENVIRONMENT 24
#define RDB_PKG_ID_TRIGGER 25
#define RDB_PKG_ID_DRIVER_CTRL 26
#define RDB_PKG_ID_TRAFFIC_LIGHT 27
#define RDB_PKG_ID_SYNC 28
#define RDB_PKG_ID_DRIVER_PERCEPTION 29
#define RDB_PKG_ID_LIGHT_MAP 30
#define RDB_PKG_ID_TONE_MAPPING 31
#define RDB_PKG_ROAD_QUERY 32
#define RDB_PKG_ID_SCP 33
#define RDB_PKG_ID_TRAJECTORY 34
#define RDB_PKG_ID_DYN_2_STEER 35
#define RDB_PKG_ID_STEER_2_DYN 36
#define RDB_PKG_ID_PROXY 37
#define RDB_PKG_ID_MOTION_SYSTEM 38
#define RDB_PKG_ID_OCCLUSION_MATRIX 39
#define RDB_PKG_ID_FREESPACE 40
#define RDB_PKG_ID_DYN_EL_SWITCH 41
#define RDB_PKG_ID_DYN_EL_DOF 42
#define RDB_PKG_ID_IG_FRAME 43
#define RDB_PKG_ID_RAY 44
#define RDB_PKG_ID_RT_PERFORMANCE 45
#define RDB_PKG_ID_SYMBOL_STATE 46

/* custom packages */
#define RDB_PKG_ID_CUSTOM_SCORING 10000
#define RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK 10001
#define RDB_PKG_ID_CUSTOM_LOOK_AHEAD 10005 /* 56-byte elements, passed through uninterpreted */
#define RDB_PKG_ID_CUSTOM_BRENNIK_FORUM 12000
#define RDB_PKG_ID_CUSTOM_OPTIX_START 12100 /* first id of a reserved block */
#define RDB_PKG_ID_CUSTOM_OPTIX_END 12149   /* last id of that block */

/* ------------------------------------------------------------------------- */
/* Code tables                                                               */
/* ------------------------------------------------------------------------- */

/* co-ordinate types (type of RDB_COORD_t and RDB_POINT_t) */
#define RDB_COORD_TYPE_INERTIAL 0
#define RDB_COORD_TYPE_RESERVED_1 1
#define RDB_COORD_TYPE_PLAYER 2
#define RDB_COORD_TYPE_SENSOR 3
#define RDB_COORD_TYPE_USK 4
#define RDB_COORD_TYPE_USER 5
#define RDB_COORD_TYPE_WINDOW 6
#define RDB_COORD_TYPE_TEXTURE 7
#define RDB_COORD_TYPE_RELATIVE_START 8
#define RDB_COORD_TYPE_GEO 9

/* object categories */
#define RDB_OBJECT_CATEGORY_NONE 0
#define RDB_OBJECT_CATEGORY_PLAYER 1
#define RDB_OBJECT_CATEGORY_SENSOR 2
#define RDB_OBJECT_CATEGORY_CAMERA 3
#define RDB_OBJECT_CATEGORY_LIGHT_POINT 4
#define RDB_OBJECT_CATEGORY_COMMON 5
#define RDB_OBJECT_CATEGORY_OPENDRIVE 6

/* object types; the last four names are spelled without TYPE */
#define RDB_OBJECT_TYPE_PLAYER_NONE 0
#define RDB_OBJECT_TYPE_PLAYER_CAR 1
#define RDB_OBJECT_TYPE_PLAYER_TRUCK 2
#define RDB_OBJECT_TYPE_PLAYER_VAN 3
#define RDB_OBJECT_TYPE_PLAYER_BIKE 4
#define RDB_OBJECT_TYPE_PLAYER_PEDESTRIAN 5
#define RDB_OBJECT_TYPE_PLAYER_PED_GROUP 6
#define RDB_OBJECT_TYPE_POLE 7
#define RDB_OBJECT_TYPE_TREE 8
#define RDB_OBJECT_TYPE_BARRIER 9
#define RDB_OBJECT_TYPE_OPT1 10
#define RDB_OBJECT_TYPE_OPT2 11
#define RDB_OBJECT_TYPE_OPT3 12
#define RDB_OBJECT_TYPE_PLAYER_MOTORBIKE 13
#define RDB_OBJECT_TYPE_PLAYER_BUS 14
#define RDB_OBJECT_TYPE_STREET_LAMP 15
#define RDB_OBJECT_TYPE_TRAFFIC_SIGN 16
#define RDB_OBJECT_TYPE_HEADLIGHT 17
#define RDB_OBJECT_TYPE_PLAYER_TRAILER 18
#define RDB_OBJECT_TYPE_BUILDING 19
#define RDB_OBJECT_TYPE_PARKING_SPACE 20
#define RDB_OBJECT_TYPE_ROAD_WORKS 21
#define RDB_OBJECT_TYPE_ROAD_MISC 22
#define RDB_OBJECT_TYPE_TUNNEL 23
#define RDB_OBJECT_TYPE_LEGACY 24
#define RDB_OBJECT_TYPE_VEGETATION 25
#define RDB_OBJECT_TYPE_MISC_MOTORWAY 26
#define RDB_OBJECT_TYPE_MISC_TOWN 27
#define RDB_OBJECT_TYPE_PATCH 28
#define RDB_OBJECT_TYPE_OTHER 29
#define RDB_OBJECT_PLAYER_SEMI_TRAILER 30
#define RDB_OBJECT_PLAYER_RAILCAR 31
#define RDB_OBJECT_PLAYER_RAILCAR_SEMI_HEAD 32
#define RDB_OBJECT_PLAYER_RAILCAR_SEMI_BACK 33

/* pixel formats (pixelFormat of RDB_IMAGE_t). Both codes of each pair below
   describe the same layout and are handled alike: the underscored name is the
   lower code, the compact name the higher one. */
#define RDB_PIX_FORMAT_DEPTH_8 9   /* one channel, one unsigned byte */
#define RDB_PIX_FORMAT_LUM_8 11    /* one channel, one byte */
#define RDB_PIX_FORMAT_RGB_32_F 12 /* red, green, blue, one 32-bit float each */
#define RDB_PIX_FORMAT_LUM_32_F 14 /* one channel, one 32-bit float */
#define RDB_PIX_FORMAT_DEPTH_32 20 /* one channel, one unsigned 32-bit integer */
#define RDB_PIX_FORMAT_RED16 29    /* one channel, one unsigned 16-bit integer */
#define RDB_PIX_FORMAT_RED32F 33   /* as RDB_PIX_FORMAT_LUM_32_F */
#define RDB_PIX_FORMAT_RGB8 39     /* red, green, blue, one unsigned byte each */
#define RDB_PIX_FORMAT_RGB32F 47   /* as RDB_PIX_FORMAT_RGB_32_F */
#define RDB_PIX_FORMAT_DEPTH32 53  /* as RDB_PIX_FORMAT_DEPTH_32 */

/* driver control validity bits (validityFlags of RDB_DRIVER_CTRL_t) */
#define RDB_DRIVER_INPUT_VALIDITY_STEERING_WHEEL 0x00000001
#define RDB_DRIVER_INPUT_VALIDITY_STEERING_SPEED 0x00000002
#define RDB_DRIVER_INPUT_VALIDITY_THROTTLE 0x00000004
#define RDB_DRIVER_INPUT_VALIDITY_BRAKE 0x00000008
#define RDB_DRIVER_INPUT_VALIDITY_CLUTCH 0x00000010
#define RDB_DRIVER_INPUT_VALIDITY_TGT_ACCEL 0x00000020
#define RDB_DRIVER_INPUT_VALIDITY_TGT_STEERING 0x00000040
#define RDB_DRIVER_INPUT_VALIDITY_GEAR 0x00000080
#define RDB_DRIVER_INPUT_VALIDITY_CURVATURE 0x00000100
#define RDB_DRIVER_INPUT_VALIDITY_STEERING_TORQUE 0x00000200
#define RDB_DRIVER_INPUT_VALIDITY_ENGINE_TORQUE 0x00000400
#define RDB_DRIVER_INPUT_VALIDITY_TGT_SPEED 0x00000800
#define RDB_DRIVER_INPUT_VALIDITY_FLAGS 0x00004000

/* shared-memory buffer flags (flags of RDB_SHM_BUFFER_INFO_t): bit 0 is the
   writer's lock, every other bit is one reader's pending-read bit */
#define RDB_SHM_BUFFER_FLAG_NONE 0x00000000
#define RDB_SHM_BUFFER_FLAG_LOCK 0x00000001
#define RDB_SHM_BUFFER_FLAG_RELEASE_MASK 0xFFFFFFFEu

#pragma pack(push, 4)

/* ------------------------------------------------------------------------- */
/* Message framing                                                           */
/* ------------------------------------------------------------------------- */

/** Header of every RDB message; the message is headerSize + dataSize bytes. */
typedef struct RDB_MSG_HDR_t
{
    uint16_t magicNo;    /* RDB_MAGIC_NO */
    uint16_t version;    /* RDB_VERSION */
    uint32_t headerSize; /* 24 */
    uint32_t dataSize;   /* bytes of all entries behind the header */
    uint32_t frameNo;
    double simTime; /* seconds */
} RDB_MSG_HDR_t;

/** Header of one entry: dataSize / elementSize elements of package pkgId follow. */
typedef struct RDB_MSG_ENTRY_HDR_t
{
    uint32_t headerSize;  /* 16 */
    uint32_t dataSize;    /* number of elements x elementSize */
    uint32_t elementSize; /* including the variable data behind each record */
    uint16_t pkgId;
    uint16_t flags; /* RDB_PKG_FLAG_... */
} RDB_MSG_ENTRY_HDR_t;

/* ------------------------------------------------------------------------- */
/* Co-ordinates                                                              */
/* ------------------------------------------------------------------------- */

/** Position with orientation. */
typedef struct RDB_COORD_t
{
    double x;
    double y;
    double z;
    float h;
    float p;
    float r;
    uint8_t flags;
    uint8_t type;    /* RDB_COORD_TYPE_... */
    uint16_t system; /* id of an RDB_COORD_SYSTEM_t */
} RDB_COORD_t;

/** Position without orientation; element of the point lists behind road marks and trajectories. */
typedef struct RDB_POINT_t
{
    double x;
    double y;
    double z;
    uint8_t flags;
    uint8_t type; /* RDB_COORD_TYPE_... */
    uint16_t system;
} RDB_POINT_t;

/** Bounding box of an object. */
typedef struct RDB_GEOMETRY_t
{
    float dimX;
    float dimY;
    float dimZ;
    float offX;
    float offY;
    float offZ;
} RDB_GEOMETRY_t;

/** Definition of a co-ordinate system that other records name by `system`. */
typedef struct RDB_COORD_SYSTEM_t
{
    uint16_t id;
    uint16_t spare;
    RDB_COORD_t pos;
} RDB_COORD_SYSTEM_t;

/* ------------------------------------------------------------------------- */
/* Roads and lanes                                                           */
/* ------------------------------------------------------------------------- */

typedef struct RDB_ROAD_POS_t
{
    uint32_t playerId;
    uint16_t roadId;
    int8_t laneId;
    uint8_t flags;
    float roadS;
    float roadT;
    float laneOffset;
    float hdgRel;
    float pitchRel;
    float rollRel;
    uint8_t roadType;
    uint8_t spare1;
    uint16_t spare2;
    float pathS;
} RDB_ROAD_POS_t;

typedef struct RDB_LANE_INFO_t
{
    uint16_t roadId;
    int8_t id;
    uint8_t neighborMask;
    int8_t leftLaneId;
    int8_t rightLaneId;
    uint8_t borderType;
    uint8_t material;
    uint16_t status;
    uint16_t type;
    float width;
    double curvVert;
    double curvVertDot;
    double curvHor;
    double curvHorDot;
    uint32_t playerId;
    uint32_t spare1;
} RDB_LANE_INFO_t;

/** Road mark; noDataPoints RDB_POINT_t follow the record inside the element. */
typedef struct RDB_ROADMARK_t
{
    uint32_t playerId;
    int8_t id;
    int8_t prevId;
    int8_t nextId;
    int8_t laneId;
    float lateralDist;
    float yawRel;
    double curvHor;
    double curvHorDot;
    float startDx;
    float previewDx;
    float width;
    float height;
    double curvVert;
    double curvVertDot;
    uint8_t type;
    uint8_t color;
    uint16_t noDataPoints;
    uint32_t roadId;
    uint32_t spare1;
} RDB_ROADMARK_t;

typedef struct RDB_ROAD_STATE_t
{
    uint32_t playerId;
    int8_t wheelId;
    uint8_t spare0;
    uint16_t spare1;
    uint32_t roadId;
    float defaultSpeed;
    float waterLevel;
    uint32_t eventMask;
    float distToJunc;
    int32_t spare2[11];
} RDB_ROAD_STATE_t;

typedef struct RDB_ROAD_QUERY_t
{
    uint16_t id;
    uint16_t flags;
    uint16_t spare[2];
    double x; /* at offset 8 */
    double y;
} RDB_ROAD_QUERY_t;

/** Trajectory; noDataPoints RDB_POINT_t follow the record inside the element. */
typedef struct RDB_TRAJECTORY_t
{
    uint32_t playerId;
    double spacing; /* at offset 4 */
    uint16_t flags;
    uint16_t noDataPoints;
    uint32_t spare[4];
} RDB_TRAJECTORY_t;

typedef struct RDB_CONTACT_POINT_t
{
    uint16_t id;
    uint16_t flags;
    RDB_COORD_t roadDataIn;
    float friction;
    int32_t playerId;
    int32_t spare1;
} RDB_CONTACT_POINT_t;

/* ------------------------------------------------------------------------- */
/* Traffic signs and lights                                                  */
/* ------------------------------------------------------------------------- */

typedef struct RDB_TRAFFIC_SIGN_t
{
    uint32_t id;
    uint32_t playerId;
    float roadDist;
    RDB_COORD_t pos;
    int32_t type;
    int32_t subType;
    float value;
    uint32_t state;
    int8_t readability;
    int8_t occlusion;
    uint16_t spare0;
    uint32_t addOnId;
    int8_t minLane;
    int8_t maxLane;
    uint16_t spare;
} RDB_TRAFFIC_SIGN_t;

/** One phase; noPhases of them follow an extended RDB_TRAFFIC_LIGHT_t inside the element. */
typedef struct RDB_TRAFFIC_LIGHT_PHASE_t
{
    float duration;
    uint8_t type;
    uint8_t spare[3];
} RDB_TRAFFIC_LIGHT_PHASE_t;

typedef struct RDB_TRAFFIC_LIGHT_BASE_t
{
    int32_t id;
    float state;
    uint32_t stateMask;
} RDB_TRAFFIC_LIGHT_BASE_t;

typedef struct RDB_TRAFFIC_LIGHT_EXT_t
{
    int32_t ctrlId;
    float cycleTime;
    uint16_t noPhases;
    uint8_t padding[2];
    uint32_t dataSize; /* bytes of the phase records behind the record */
} RDB_TRAFFIC_LIGHT_EXT_t;

typedef struct RDB_TRAFFIC_LIGHT_t
{
    RDB_TRAFFIC_LIGHT_BASE_t base;
    RDB_TRAFFIC_LIGHT_EXT_t ext; /* only in extended form */
} RDB_TRAFFIC_LIGHT_t;

/* ------------------------------------------------------------------------- */
/* Objects                                                                   */
/* ------------------------------------------------------------------------- */

typedef struct RDB_OBJECT_CFG_t
{
    uint32_t id;
    uint8_t category; /* RDB_OBJECT_CATEGORY_... */
    uint8_t type;     /* RDB_OBJECT_TYPE_... */
    int16_t modelId;
    char name[RDB_SIZE_OBJECT_NAME];
    char modelName[RDB_SIZE_OBJECT_NAME];
    char fileName[RDB_SIZE_FILENAME];
    uint16_t flags;
    uint16_t spare0;
    uint32_t spare1;
} RDB_OBJECT_CFG_t;

typedef struct RDB_OBJECT_STATE_BASE_t
{
    uint32_t id;
    uint8_t category; /* RDB_OBJECT_CATEGORY_... */
    uint8_t type;     /* RDB_OBJECT_TYPE_... */
    uint16_t visMask;
    char name[RDB_SIZE_OBJECT_NAME];
    RDB_GEOMETRY_t geo;
    RDB_COORD_t pos;
    uint32_t parent;
    uint16_t cfgFlags;
    int16_t cfgModelId;
} RDB_OBJECT_STATE_BASE_t;

typedef struct RDB_OBJECT_STATE_EXT_t
{
    RDB_COORD_t speed;
    RDB_COORD_t accel;
    float traveledDist;
    uint32_t spare[3];
} RDB_OBJECT_STATE_EXT_t;

typedef struct RDB_OBJECT_STATE_t
{
    RDB_OBJECT_STATE_BASE_t base;
    RDB_OBJECT_STATE_EXT_t ext; /* only in extended form */
} RDB_OBJECT_STATE_t;

typedef struct RDB_SYMBOL_STATE_t
{
    uint32_t id;
    RDB_COORD_t pos;
    RDB_POINT_t scale;
    uint32_t spare[6];
} RDB_SYMBOL_STATE_t;

typedef struct RDB_DYN_EL_SWITCH_t
{
    uint32_t objectId;
    uint32_t elementId;
    uint8_t scope;
    uint8_t spare0[3];
    uint32_t state;
    uint32_t spare1[2];
} RDB_DYN_EL_SWITCH_t;

typedef struct RDB_DYN_EL_DOF_t
{
    uint32_t objectId;
    uint32_t elementId;
    uint8_t scope;
    uint8_t validity;
    uint8_t nValues;
    uint8_t spare0;
    uint32_t spare1[3];
} RDB_DYN_EL_DOF_t;

/** Pedestrian pose; dataSize bytes holding noCoords co-ordinates follow inside the element. */
typedef struct RDB_PED_ANIMATION_t
{
    uint32_t playerId;
    RDB_COORD_t pos;
    uint32_t spare[4];
    uint32_t noCoords;
    uint32_t dataSize;
} RDB_PED_ANIMATION_t;

/* ------------------------------------------------------------------------- */
/* Vehicles and drivers                                                      */
/* ------------------------------------------------------------------------- */

typedef struct RDB_VEHICLE_SYSTEMS_t
{
    uint32_t playerId;
    uint32_t lightMask;
    float steering;
    float steeringWheelTorque;
    uint8_t accMask;
    uint8_t accSpeed;
    uint8_t batteryState;
    int8_t batteryRate;
    uint16_t displayLightMask;
    uint16_t fuelGauge;
    uint32_t spare[5];
} RDB_VEHICLE_SYSTEMS_t;

typedef struct RDB_VEHICLE_SETUP_t
{
    uint32_t playerId;
    float mass;
    float wheelBase;
    int32_t spare[4];
} RDB_VEHICLE_SETUP_t;

typedef struct RDB_ENGINE_BASE_t
{
    uint32_t playerId;
    float rps;
    float load;
    uint32_t spare1[2];
} RDB_ENGINE_BASE_t;

typedef struct RDB_ENGINE_EXT_t
{
    float rpsStart;
    float torque;
    float torqueInner;
    float torqueMax;
    float torqueFriction;
    float fuelCurrent;
    float fuelAverage;
    float oilTemperature;
    float temperature;
} RDB_ENGINE_EXT_t;

typedef struct RDB_ENGINE_t
{
    RDB_ENGINE_BASE_t base;
    RDB_ENGINE_EXT_t ext; /* only in extended form */
} RDB_ENGINE_t;

typedef struct RDB_DRIVETRAIN_BASE_t
{
    uint32_t playerId;
    uint8_t gearBoxType;
    uint8_t driveTrainType;
    uint8_t gear;
    uint8_t spare0;
    uint32_t spare1[2];
} RDB_DRIVETRAIN_BASE_t;

typedef struct RDB_DRIVETRAIN_EXT_t
{
    float torqueGearBoxIn;
    float torqueCenterDiffOut;
    float torqueShaft;
    uint32_t spare1[2];
} RDB_DRIVETRAIN_EXT_t;

typedef struct RDB_DRIVETRAIN_t
{
    RDB_DRIVETRAIN_BASE_t base;
    RDB_DRIVETRAIN_EXT_t ext; /* only in extended form */
} RDB_DRIVETRAIN_t;

typedef struct RDB_WHEEL_BASE_t
{
    uint32_t playerId;
    uint8_t id;
    uint8_t flags;
    uint8_t spare0[2];
    float radiusStatic;
    float springCompression;
    float rotAngle;
    float slip;
    float steeringAngle;
    uint32_t spare1[4];
} RDB_WHEEL_BASE_t;

typedef struct RDB_WHEEL_EXT_t
{
    float vAngular;
    float forceZ;
    float forceLat;
    float forceLong;
    float forceTireWheelXYZ[3];
    float radiusDynamic;
    float brakePressure;
    float torqueDriveShaft;
    float damperSpeed;
    uint32_t spare2[4];
} RDB_WHEEL_EXT_t;

typedef struct RDB_WHEEL_t
{
    RDB_WHEEL_BASE_t base;
    RDB_WHEEL_EXT_t ext; /* only in extended form */
} RDB_WHEEL_t;

/** Driver inputs; validityFlags tells which are valid (RDB_DRIVER_INPUT_VALIDITY_...). */
typedef struct RDB_DRIVER_CTRL_t
{
    uint32_t playerId;
    float steeringWheel;
    float steeringSpeed;
    float throttlePedal;
    float brakePedal;
    float clutchPedal;
    float accelTgt;
    float steeringTgt;
    double curvatureTgt;
    float steeringTorque;
    float engineTorqueTgt;
    float speedTgt;
    uint8_t gear;
    uint8_t sourceId;
    uint8_t spare0[2];
    uint32_t validityFlags;
    uint32_t flags;
    uint32_t mockupInput0;
    uint32_t mockupInput1;
    uint32_t mockupInput2;
    uint32_t spare;
} RDB_DRIVER_CTRL_t;

typedef struct RDB_DRIVER_PERCEPTION_t
{
    uint32_t playerId;
    float speedFromRules;
    float distToSpeed;
    float spare0[4];
    uint32_t flags;
    uint32_t spare[4];
} RDB_DRIVER_PERCEPTION_t;

typedef struct RDB_DYN_2_STEER_t
{
    uint32_t playerId;
    uint16_t state;
    uint16_t cmd;
    uint32_t effects;
    float torque;
    float friction;
    float damping;
    float stiffness;
    float velocity;
    float angle;
    float neutralPos;
    float dampingMaxTorque;
    uint32_t spare[6];
} RDB_DYN_2_STEER_t;

typedef struct RDB_STEER_2_DYN_t
{
    uint32_t playerId;
    uint32_t state;
    float angle;
    float rev;
    float torque;
    uint32_t spare[8];
} RDB_STEER_2_DYN_t;

typedef struct RDB_MOTION_SYSTEM_t
{
    uint32_t playerId;
    uint32_t flags;
    RDB_COORD_t pos;
    RDB_COORD_t speed;
    uint8_t subSystem;
    uint8_t spare1[3];
    uint32_t spare[5];
} RDB_MOTION_SYSTEM_t;

typedef struct RDB_FREESPACE_t
{
    uint32_t playerId;
    float distance;
    float angleLeft;
    float angleRight;
    float distanceLeft;
    float distanceRight;
    uint8_t stateLeft;
    uint8_t stateRight;
    uint8_t stateDistance;
    uint8_t noVisibleObjects;
    uint32_t spare1[3];
} RDB_FREESPACE_t;

typedef struct RDB_CUSTOM_SCORING_t
{
    uint32_t playerId;
    float pathS;
    float roadS;
    float fuelCurrent;
    float fuelAverage;
    uint32_t stateFlags;
    float slip;
    uint32_t spare[4];
} RDB_CUSTOM_SCORING_t;

typedef struct RDB_CUSTOM_OBJECT_CTRL_TRACK_t
{
    uint32_t playerId;
    uint16_t flags;
    uint8_t posType;
    int8_t dir;
    uint32_t roadId;
    double initialRoadDeltaS; /* at offset 12 */
    float targetRoadT;
    float speedTgtS;
    float minAccelS;
    float maxAccelS;
    float accelTgt;
    uint32_t validityFlags;
    uint8_t canTimeStamp;
    uint8_t spare0[3];
    uint32_t spare[3];
} RDB_CUSTOM_OBJECT_CTRL_TRACK_t;

/* ------------------------------------------------------------------------- */
/* Sensors and cameras                                                       */
/* ------------------------------------------------------------------------- */

typedef struct RDB_SENSOR_STATE_t
{
    uint32_t id;
    uint8_t type;
    uint8_t hostCategory; /* RDB_OBJECT_CATEGORY_... */
    uint16_t spare0;
    uint32_t hostId;
    char name[RDB_SIZE_OBJECT_NAME];
    float fovHV[2];  /* horizontal, vertical */
    float clipNF[2]; /* near, far */
    RDB_COORD_t pos;
    RDB_COORD_t originCoordSys;
    float fovOffHV[2]; /* horizontal, vertical */
    int32_t spare[2];
} RDB_SENSOR_STATE_t;

typedef struct RDB_SENSOR_OBJECT_t
{
    uint8_t category; /* RDB_OBJECT_CATEGORY_... */
    uint8_t type;     /* RDB_OBJECT_TYPE_... */
    uint16_t flags;
    uint32_t id;
    uint32_t sensorId;
    double dist; /* at offset 12 */
    RDB_COORD_t sensorPos;
    int8_t occlusion;
    int8_t deltaLanePos;
    uint8_t spare0[2];
    uint32_t spare[3];
} RDB_SENSOR_OBJECT_t;

/** Intrinsic camera parameters in pixels. */
typedef struct RDB_CAMERA_t
{
    uint16_t id;
    uint16_t width;
    uint16_t height;
    uint16_t spare0;
    float clipNear;
    float clipFar;
    float focalX;
    float focalY;
    float principalX;
    float principalY;
    RDB_COORD_t pos;
    uint32_t spare1[4];
} RDB_CAMERA_t;

/* ------------------------------------------------------------------------- */
/* Images, light sources, functions, rays                                    */
/* ------------------------------------------------------------------------- */

/** Image header; imgSize bytes of pixel data follow the record inside the element. */
typedef struct RDB_IMAGE_t
{
    uint32_t id;
    uint16_t width;
    uint16_t height;
    uint8_t pixelSize;
    uint8_t pixelFormat; /* RDB_PIX_FORMAT_... */
    uint16_t cameraId;
    uint32_t imgSize;
    uint8_t color[4]; /* red, green, blue, alpha */
    uint32_t spare1[3];
} RDB_IMAGE_t;

typedef struct RDB_LIGHT_SOURCE_BASE_t
{
    uint16_t id;
    int8_t templateId;
    uint8_t state;
    int32_t playerId;
    RDB_COORD_t pos;
    uint16_t flags;
    uint16_t spare0;
    int32_t spare1[2];
} RDB_LIGHT_SOURCE_BASE_t;

typedef struct RDB_LIGHT_SOURCE_EXT_t
{
    float nearFar[2];     /* near, far */
    float frustumLRBT[4]; /* left, right, bottom, top */
    float intensity[3];
    float atten[3]; /* constant, linear, quadratic */
    int32_t spare1[3];
} RDB_LIGHT_SOURCE_EXT_t;

typedef struct RDB_LIGHT_SOURCE_t
{
    RDB_LIGHT_SOURCE_BASE_t base;
    RDB_LIGHT_SOURCE_EXT_t ext; /* only in extended form */
} RDB_LIGHT_SOURCE_t;

/** Function header; dataSize bytes of function data follow the record inside the element. */
typedef struct RDB_FUNCTION_t
{
    uint32_t id;
    uint8_t type;
    uint8_t dimension;
    uint16_t spare;
    uint32_t dataSize;
    uint32_t spare1[4];
} RDB_FUNCTION_t;

typedef struct RDB_RAY_t
{
    uint32_t id;
    uint32_t emitterId;
    uint8_t type;
    uint8_t spare0;
    uint16_t spare2;
    float length;
    uint32_t spare1[3];
    RDB_COORD_t ray;
} RDB_RAY_t;

/* ------------------------------------------------------------------------- */
/* Environment, frames and timing                                            */
/* ------------------------------------------------------------------------- */

typedef struct RDB_ENVIRONMENT_t
{
    float visibility;
    uint32_t timeOfDay;
    float brightness;
    uint8_t precipitation;
    uint8_t cloudState;
    uint16_t flags;
    float temperature;
    uint8_t day;
    uint8_t month;
    uint16_t year;
    int16_t timeZoneMinutesWest;
    uint16_t spare2;
    uint32_t spare1[5];
} RDB_ENVIRONMENT_t;

typedef struct RDB_TRIGGER_t
{
    float deltaT;
    uint32_t frameNo;
    uint16_t features;
    int16_t spare0;
} RDB_TRIGGER_t;

typedef struct RDB_IG_FRAME_t
{
    float deltaT;
    uint32_t frameNo;
    uint32_t spare[2];
} RDB_IG_FRAME_t;

typedef struct RDB_SYNC_t
{
    uint32_t mask;
    uint32_t cmdMask;
    double systemTime;
} RDB_SYNC_t;

typedef struct RDB_RT_PERFORMANCE_t
{
    uint32_t noOverruns;
    uint32_t noUnderruns;
    uint32_t noMeasurements;
    float tolerance;
    float nominalFrameTime; /* seconds */
    float actualFrameTime;  /* seconds */
    uint32_t spare1[6];
} RDB_RT_PERFORMANCE_t;

/* ------------------------------------------------------------------------- */
/* Wrapped data                                                              */
/* ------------------------------------------------------------------------- */

/** SCP message; dataSize bytes of its XML text follow the record inside the element. */
typedef struct RDB_SCP_t
{
    uint16_t version;
    uint16_t spare;
    char sender[RDB_SIZE_SCP_NAME];
    char receiver[RDB_SIZE_SCP_NAME];
    uint32_t dataSize;
} RDB_SCP_t;

/** Wrapped package of another protocol; dataSize bytes follow the record inside the element. */
typedef struct RDB_PROXY_t
{
    uint16_t protocol;
    uint16_t pkgId;
    uint32_t spare[6];
    uint32_t dataSize;
} RDB_PROXY_t;

/* ------------------------------------------------------------------------- */
/* Convenience message of one entry with one element                         */
/* ------------------------------------------------------------------------- */

typedef union RDB_MSG_UNION_t {
    RDB_COORD_SYSTEM_t coordSystem;
    RDB_COORD_t coord;
    RDB_ROAD_POS_t roadPos;
    RDB_LANE_INFO_t laneInfo;
    RDB_ROADMARK_t roadMark;
    RDB_OBJECT_CFG_t objectCfg;
    RDB_OBJECT_STATE_t objectState;
    RDB_VEHICLE_SYSTEMS_t vehicleSystems;
    RDB_VEHICLE_SETUP_t vehicleSetup;
    RDB_ENGINE_t engine;
    RDB_DRIVETRAIN_t drivetrain;
    RDB_WHEEL_t wheel;
    RDB_PED_ANIMATION_t pedAnimation;
    RDB_SENSOR_STATE_t sensorState;
    RDB_SENSOR_OBJECT_t sensorObject;
    RDB_CAMERA_t camera;
    RDB_CONTACT_POINT_t contactPoint;
    RDB_TRAFFIC_SIGN_t trafficSign;
    RDB_ROAD_STATE_t roadState;
    RDB_IMAGE_t image;
    RDB_LIGHT_SOURCE_t lightSrc;
    RDB_ENVIRONMENT_t environment;
    RDB_TRIGGER_t trigger;
    RDB_DRIVER_CTRL_t driverCtrl;
    RDB_TRAFFIC_LIGHT_t trafficLight;
    RDB_SYNC_t sync;
    RDB_DRIVER_PERCEPTION_t driverPerception;
    RDB_IMAGE_t lightMap;
    RDB_FUNCTION_t toneMapping;
    RDB_PROXY_t proxy;
    RDB_MOTION_SYSTEM_t motionSystem;
    RDB_IG_FRAME_t igFrame;
    RDB_CUSTOM_SCORING_t scoring;
} RDB_MSG_UNION_t;

/** Start of a message. Messages of any length are passed as RDB_MSG_t*; only hdr is
    read through it, entries are reached by offsets from the start. */
typedef struct RDB_MSG_t
{
    RDB_MSG_HDR_t hdr;
    RDB_MSG_ENTRY_HDR_t entryHdr;
    RDB_MSG_UNION_t u;
} RDB_MSG_t;

/* ------------------------------------------------------------------------- */
/* Shared-memory buffers                                                     */
/* ------------------------------------------------------------------------- */

/** Segment header; noBuffers RDB_SHM_BUFFER_INFO_t follow at offset headerSize. */
typedef struct RDB_SHM_HDR_t
{
    uint32_t headerSize; /* 12 */
    uint32_t dataSize;   /* sum of thisSize + bufferSize over all buffers */
    uint8_t noBuffers;
    uint8_t padding[3];
} RDB_SHM_HDR_t;

/** Description of one buffer of a segment. */
typedef struct RDB_SHM_BUFFER_INFO_t
{
    uint32_t thisSize; /* 36 */
    uint32_t bufferSize;
    uint16_t id;
    uint16_t spare0;
    uint32_t flags;  /* RDB_SHM_BUFFER_FLAG_LOCK and the readers' release bits */
    uint32_t offset; /* from the start of the segment */
    uint32_t spare1[4];
} RDB_SHM_BUFFER_INFO_t;

#pragma pack(pop)

/* ------------------------------------------------------------------------- */
/* Size checks: a wrong layout does not build                                */
/* ------------------------------------------------------------------------- */

RDB_STATIC_ASSERT(sizeof(RDB_MSG_HDR_t) == 24, "RDB_MSG_HDR_t must be 24 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_MSG_ENTRY_HDR_t) == 16, "RDB_MSG_ENTRY_HDR_t must be 16 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_COORD_t) == 40, "RDB_COORD_t must be 40 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_POINT_t) == 28, "RDB_POINT_t must be 28 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_GEOMETRY_t) == 24, "RDB_GEOMETRY_t must be 24 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_COORD_SYSTEM_t) == 44, "RDB_COORD_SYSTEM_t must be 44 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_ROAD_POS_t) == 40, "RDB_ROAD_POS_t must be 40 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_LANE_INFO_t) == 56, "RDB_LANE_INFO_t must be 56 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_ROADMARK_t) == 76, "RDB_ROADMARK_t must be 76 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_ROAD_STATE_t) == 72, "RDB_ROAD_STATE_t must be 72 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_ROAD_QUERY_t) == 24, "RDB_ROAD_QUERY_t must be 24 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_TRAJECTORY_t) == 32, "RDB_TRAJECTORY_t must be 32 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_CONTACT_POINT_t) == 56, "RDB_CONTACT_POINT_t must be 56 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_TRAFFIC_SIGN_t) == 80, "RDB_TRAFFIC_SIGN_t must be 80 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_TRAFFIC_LIGHT_PHASE_t) == 8, "RDB_TRAFFIC_LIGHT_PHASE_t must be 8 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_TRAFFIC_LIGHT_BASE_t) == 12, "RDB_TRAFFIC_LIGHT_t base must be 12 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_TRAFFIC_LIGHT_t) == 28, "RDB_TRAFFIC_LIGHT_t must be 28 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_OBJECT_CFG_t) == 1104, "RDB_OBJECT_CFG_t must be 1104 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_OBJECT_STATE_BASE_t) == 112, "RDB_OBJECT_STATE_t base must be 112 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_OBJECT_STATE_t) == 208, "RDB_OBJECT_STATE_t must be 208 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_SYMBOL_STATE_t) == 96, "RDB_SYMBOL_STATE_t must be 96 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_DYN_EL_SWITCH_t) == 24, "RDB_DYN_EL_SWITCH_t must be 24 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_DYN_EL_DOF_t) == 24, "RDB_DYN_EL_DOF_t must be 24 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_PED_ANIMATION_t) == 68, "RDB_PED_ANIMATION_t must be 68 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_VEHICLE_SYSTEMS_t) == 44, "RDB_VEHICLE_SYSTEMS_t must be 44 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_VEHICLE_SETUP_t) == 28, "RDB_VEHICLE_SETUP_t must be 28 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_ENGINE_BASE_t) == 20, "RDB_ENGINE_t base must be 20 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_ENGINE_t) == 56, "RDB_ENGINE_t must be 56 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_DRIVETRAIN_BASE_t) == 16, "RDB_DRIVETRAIN_t base must be 16 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_DRIVETRAIN_t) == 36, "RDB_DRIVETRAIN_t must be 36 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_WHEEL_BASE_t) == 44, "RDB_WHEEL_t base must be 44 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_WHEEL_t) == 104, "RDB_WHEEL_t must be 104 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_DRIVER_CTRL_t) == 80, "RDB_DRIVER_CTRL_t must be 80 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_DRIVER_PERCEPTION_t) == 48, "RDB_DRIVER_PERCEPTION_t must be 48 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_DYN_2_STEER_t) == 68, "RDB_DYN_2_STEER_t must be 68 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_STEER_2_DYN_t) == 52, "RDB_STEER_2_DYN_t must be 52 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_MOTION_SYSTEM_t) == 112, "RDB_MOTION_SYSTEM_t must be 112 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_FREESPACE_t) == 40, "RDB_FREESPACE_t must be 40 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_CUSTOM_SCORING_t) == 44, "RDB_CUSTOM_SCORING_t must be 44 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_CUSTOM_OBJECT_CTRL_TRACK_t) == 60,
                  "RDB_CUSTOM_OBJECT_CTRL_TRACK_t must be 60 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_SENSOR_STATE_t) == 156, "RDB_SENSOR_STATE_t must be 156 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_SENSOR_OBJECT_t) == 76, "RDB_SENSOR_OBJECT_t must be 76 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_CAMERA_t) == 88, "RDB_CAMERA_t must be 88 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_IMAGE_t) == 32, "RDB_IMAGE_t must be 32 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_LIGHT_SOURCE_BASE_t) == 60, "RDB_LIGHT_SOURCE_t base must be 60 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_LIGHT_SOURCE_t) == 120, "RDB_LIGHT_SOURCE_t must be 120 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_FUNCTION_t) == 28, "RDB_FUNCTION_t must be 28 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_RAY_t) == 68, "RDB_RAY_t must be 68 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_ENVIRONMENT_t) == 48, "RDB_ENVIRONMENT_t must be 48 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_TRIGGER_t) == 12, "RDB_TRIGGER_t must be 12 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_IG_FRAME_t) == 16, "RDB_IG_FRAME_t must be 16 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_SYNC_t) == 16, "RDB_SYNC_t must be 16 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_RT_PERFORMANCE_t) == 48, "RDB_RT_PERFORMANCE_t must be 48 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_SCP_t) == 136, "RDB_SCP_t must be 136 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_PROXY_t) == 32, "RDB_PROXY_t must be 32 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_MSG_UNION_t) == 1104, "RDB_MSG_UNION_t must be 1104 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_MSG_t) == 1144, "RDB_MSG_t must be 1144 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_SHM_HDR_t) == 12, "RDB_SHM_HDR_t must be 12 bytes");
RDB_STATIC_ASSERT(sizeof(RDB_SHM_BUFFER_INFO_t) == 36, "RDB_SHM_BUFFER_INFO_t must be 36 bytes");

#endif /* QZ_RDB_ICD_H */
