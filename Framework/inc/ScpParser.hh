#pragma once

#include "SorvekExport.hh"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Util {
class ErrorBase;
}
namespace Com {
class NetPackage;
}
// The XML reader stays behind the library: only pointers to its types appear here,
// so that a module using the parser needs none of its headers.
namespace tinyxml2 {
class XMLDocument;
class XMLNode;
} // namespace tinyxml2

// The SCP element table: every operation code with its value, and the element name of
// each code that has one. The enumeration and the parser's name table are both
// expanded from this one list, so they cannot disagree. 209 is not assigned.
//   SORVEK_SCP_ELEMENT(enumerator, value, element name)
//   SORVEK_SCP_CODE(enumerator, value)               -- a code without an element
// clang-format off
#define SORVEK_SCP_OPCODE_LIST(SORVEK_SCP_ELEMENT, SORVEK_SCP_CODE) \
    SORVEK_SCP_CODE(ocUnknown, 0) \
    SORVEK_SCP_CODE(ocEOF, 1) \
    SORVEK_SCP_ELEMENT(ocLoadScenario, 2, "LoadScenario") \
    SORVEK_SCP_ELEMENT(ocSaveScenario, 3, "SaveScenario") \
    SORVEK_SCP_CODE(ocSimDone, 4) \
    SORVEK_SCP_ELEMENT(ocLoadReplay, 5, "LoadReplay") \
    SORVEK_SCP_ELEMENT(ocDoFrame, 6, "DoFrame") \
    SORVEK_SCP_ELEMENT(ocSet, 7, "Set") \
    SORVEK_SCP_ELEMENT(ocStart, 8, "Start") \
    SORVEK_SCP_ELEMENT(ocStop, 9, "Stop") \
    SORVEK_SCP_ELEMENT(ocSensor, 10, "Sensor") \
    SORVEK_SCP_ELEMENT(ocLoad, 11, "Load") \
    SORVEK_SCP_ELEMENT(ocFrustum, 12, "Frustum") \
    SORVEK_SCP_ELEMENT(ocPosition, 13, "Position") \
    SORVEK_SCP_ELEMENT(ocCull, 14, "Cull") \
    SORVEK_SCP_ELEMENT(ocTraffic, 15, "Traffic") \
    SORVEK_SCP_ELEMENT(ocRecord, 16, "Record") \
    SORVEK_SCP_ELEMENT(ocFile, 17, "File") \
    SORVEK_SCP_ELEMENT(ocPort, 18, "Port") \
    SORVEK_SCP_ELEMENT(ocGSIConfig, 19, "GSIConfig") \
    SORVEK_SCP_ELEMENT(ocReset, 20, "Reset") \
    SORVEK_SCP_ELEMENT(ocTrigger, 21, "Trigger") \
    SORVEK_SCP_ELEMENT(ocPlayer, 22, "Player") \
    SORVEK_SCP_ELEMENT(ocFilter, 23, "Filter") \
    SORVEK_SCP_ELEMENT(ocTaskControl, 24, "TaskControl") \
    SORVEK_SCP_ELEMENT(ocInterface, 25, "Interface") \
    SORVEK_SCP_ELEMENT(ocImageGenerator, 26, "ImageGenerator") \
    SORVEK_SCP_ELEMENT(ocMockup, 27, "Mockup") \
    SORVEK_SCP_ELEMENT(ocSound, 28, "Sound") \
    SORVEK_SCP_ELEMENT(ocDataVis, 29, "DataVis") \
    SORVEK_SCP_ELEMENT(ocScVis, 30, "ScVis") \
    SORVEK_SCP_ELEMENT(ocGSI, 31, "GSI") \
    SORVEK_SCP_ELEMENT(ocRecPlay, 32, "RecPlay") \
    SORVEK_SCP_ELEMENT(ocSceneInspector, 33, "SceneInspector") \
    SORVEK_SCP_ELEMENT(ocDynamics, 34, "Dynamics") \
    SORVEK_SCP_ELEMENT(ocSync, 35, "Sync") \
    SORVEK_SCP_ELEMENT(ocVideo, 36, "Video") \
    SORVEK_SCP_ELEMENT(ocDebug, 37, "Debug") \
    SORVEK_SCP_ELEMENT(ocCamera, 38, "Camera") \
    SORVEK_SCP_ELEMENT(ocProjection, 39, "Projection") \
    SORVEK_SCP_ELEMENT(ocSymbol, 40, "Symbol") \
    SORVEK_SCP_ELEMENT(ocOverlay, 41, "Overlay") \
    SORVEK_SCP_ELEMENT(ocRestart, 42, "Restart") \
    SORVEK_SCP_ELEMENT(ocTest, 43, "Test") \
    SORVEK_SCP_ELEMENT(ocPosPlayer, 44, "PosPlayer") \
    SORVEK_SCP_ELEMENT(ocRectSize, 45, "RectSize") \
    SORVEK_SCP_ELEMENT(ocReplay, 46, "Replay") \
    SORVEK_SCP_ELEMENT(ocViewInertial, 47, "ViewInertial") \
    SORVEK_SCP_ELEMENT(ocViewRelative, 48, "ViewRelative") \
    SORVEK_SCP_ELEMENT(ocViewPlayer, 49, "ViewPlayer") \
    SORVEK_SCP_ELEMENT(ocViewPos, 50, "ViewPos") \
    SORVEK_SCP_ELEMENT(ocPosInertial, 51, "PosInertial") \
    SORVEK_SCP_ELEMENT(ocPosRelative, 52, "PosRelative") \
    SORVEK_SCP_ELEMENT(ocPosTether, 53, "PosTether") \
    SORVEK_SCP_ELEMENT(ocPosTetherInertial, 54, "PosTetherInertial") \
    SORVEK_SCP_ELEMENT(ocPosSensor, 55, "PosSensor") \
    SORVEK_SCP_ELEMENT(ocPause, 56, "Pause") \
    SORVEK_SCP_ELEMENT(ocStep, 57, "Step") \
    SORVEK_SCP_ELEMENT(ocSpeed, 58, "Speed") \
    SORVEK_SCP_ELEMENT(ocSimCtrl, 59, "SimCtrl") \
    SORVEK_SCP_ELEMENT(ocEgoCtrl, 60, "EgoCtrl") \
    SORVEK_SCP_ELEMENT(ocLaneChange, 61, "LaneChange") \
    SORVEK_SCP_ELEMENT(ocDriver, 62, "Driver") \
    SORVEK_SCP_ELEMENT(ocVehicle, 63, "Vehicle") \
    SORVEK_SCP_ELEMENT(ocWarnActDef, 64, "WarnActuatorDef") \
    SORVEK_SCP_ELEMENT(ocWarnActSet, 65, "WarnActuatorSet") \
    SORVEK_SCP_ELEMENT(ocDisplay, 66, "Display") \
    SORVEK_SCP_ELEMENT(ocSensorSymbols, 67, "SensorSymbols") \
    SORVEK_SCP_ELEMENT(ocDatabase, 68, "Database") \
    SORVEK_SCP_ELEMENT(ocWarning, 69, "Warning") \
    SORVEK_SCP_ELEMENT(ocCounter, 70, "Counter") \
    SORVEK_SCP_ELEMENT(ocResetPlayer, 71, "ResetPlayer") \
    SORVEK_SCP_ELEMENT(ocBoundingBox, 72, "BoundingBox") \
    SORVEK_SCP_ELEMENT(ocPosEyepoint, 73, "PosEyepoint") \
    SORVEK_SCP_ELEMENT(ocInstrument, 74, "Instrument") \
    SORVEK_SCP_ELEMENT(ocEnvironment, 75, "Environment") \
    SORVEK_SCP_ELEMENT(ocTimeOfDay, 76, "TimeOfDay") \
    SORVEK_SCP_ELEMENT(ocOrigin, 77, "Origin") \
    SORVEK_SCP_ELEMENT(ocInstruments, 78, "Instruments") \
    SORVEK_SCP_ELEMENT(ocRoadInfo, 79, "RoadInfo") \
    SORVEK_SCP_ELEMENT(ocConvert, 80, "Convert") \
    SORVEK_SCP_ELEMENT(ocText, 81, "Text") \
    SORVEK_SCP_ELEMENT(ocPosScreen, 82, "PosScreen") \
    SORVEK_SCP_ELEMENT(ocScale, 83, "Scale") \
    SORVEK_SCP_ELEMENT(ocShowEgo, 84, "ShowEgo") \
    SORVEK_SCP_ELEMENT(ocConfig, 85, "Config") \
    SORVEK_SCP_ELEMENT(ocContactPoint, 86, "ContactPoint") \
    SORVEK_SCP_ELEMENT(ocControl, 87, "Control") \
    SORVEK_SCP_ELEMENT(ocLine, 88, "Line") \
    SORVEK_SCP_ELEMENT(ocOrientation, 89, "Orientation") \
    SORVEK_SCP_ELEMENT(ocOutput, 90, "Output") \
    SORVEK_SCP_ELEMENT(ocUnloadSensors, 91, "UnloadSensors") \
    SORVEK_SCP_ELEMENT(ocLightSource, 92, "LightSource") \
    SORVEK_SCP_ELEMENT(ocOn, 93, "On") \
    SORVEK_SCP_ELEMENT(ocOff, 94, "Off") \
    SORVEK_SCP_ELEMENT(ocRemove, 95, "Remove") \
    SORVEK_SCP_ELEMENT(ocDynamicsPlugin, 96, "DynamicsPlugin") \
    SORVEK_SCP_ELEMENT(ocVisibility, 97, "Visibility") \
    SORVEK_SCP_ELEMENT(ocPlayerDef, 98, "PlayerDef") \
    SORVEK_SCP_ELEMENT(ocWindow, 99, "Window") \
    SORVEK_SCP_ELEMENT(ocVIL, 100, "VIL") \
    SORVEK_SCP_ELEMENT(ocImu, 101, "Imu") \
    SORVEK_SCP_ELEMENT(ocLaserbird, 102, "Laserbird") \
    SORVEK_SCP_ELEMENT(ocEyepointOffset, 103, "EyepointOffset") \
    SORVEK_SCP_ELEMENT(ocRange, 104, "Range") \
    SORVEK_SCP_ELEMENT(ocProject, 105, "Project") \
    SORVEK_SCP_ELEMENT(ocSky, 106, "Sky") \
    SORVEK_SCP_ELEMENT(ocLayoutFile, 107, "LayoutFile") \
    SORVEK_SCP_ELEMENT(ocInit, 108, "Init") \
    SORVEK_SCP_ELEMENT(ocFileList, 109, "FileList") \
    SORVEK_SCP_ELEMENT(ocObserver, 110, "Observer") \
    SORVEK_SCP_ELEMENT(ocSource, 111, "Source") \
    SORVEK_SCP_ELEMENT(ocTeam, 112, "Team") \
    SORVEK_SCP_ELEMENT(ocMaster, 113, "Master") \
    SORVEK_SCP_ELEMENT(ocSlave, 114, "Slave") \
    SORVEK_SCP_ELEMENT(ocQuery, 115, "Query") \
    SORVEK_SCP_ELEMENT(ocRace, 116, "Race") \
    SORVEK_SCP_ELEMENT(ocReply, 117, "Reply") \
    SORVEK_SCP_ELEMENT(ocPathS, 118, "PathS") \
    SORVEK_SCP_ELEMENT(ocTrackPos, 119, "TrackPos") \
    SORVEK_SCP_ELEMENT(ocRoad, 120, "Road") \
    SORVEK_SCP_ELEMENT(ocInfo, 121, "Info") \
    SORVEK_SCP_ELEMENT(ocShow, 122, "Show") \
    SORVEK_SCP_ELEMENT(ocHide, 123, "Hide") \
    SORVEK_SCP_ELEMENT(ocTrafficLight, 124, "TrafficLight") \
    SORVEK_SCP_ELEMENT(ocPhase, 125, "Phase") \
    SORVEK_SCP_ELEMENT(ocSetPhase, 126, "SetPhase") \
    SORVEK_SCP_ELEMENT(ocSetCtrl, 127, "SetCtrl") \
    SORVEK_SCP_CODE(ocIgnore, 128) \
    SORVEK_SCP_ELEMENT(ocVersion, 129, "Version") \
    SORVEK_SCP_CODE(ocError, 130) \
    SORVEK_SCP_ELEMENT(ocPosCamera, 131, "PosCamera") \
    SORVEK_SCP_ELEMENT(ocShape, 132, "Shape") \
    SORVEK_SCP_ELEMENT(ocSphere, 133, "Sphere") \
    SORVEK_SCP_ELEMENT(ocJoystick, 134, "Joystick") \
    SORVEK_SCP_ELEMENT(ocAxis, 135, "Axis") \
    SORVEK_SCP_ELEMENT(ocPrecipitation, 136, "Precipitation") \
    SORVEK_SCP_ELEMENT(ocTextSource, 137, "TextSource") \
    SORVEK_SCP_ELEMENT(ocDriverInput, 138, "DriverInput") \
    SORVEK_SCP_ELEMENT(ocLight, 139, "Light") \
    SORVEK_SCP_ELEMENT(ocPath, 140, "Path") \
    SORVEK_SCP_ELEMENT(ocRDB, 141, "RDB") \
    SORVEK_SCP_ELEMENT(ocTaskState, 142, "TaskState") \
    SORVEK_SCP_ELEMENT(ocAttenuation, 143, "Attenuation") \
    SORVEK_SCP_ELEMENT(ocIntensity, 144, "Intensity") \
    SORVEK_SCP_ELEMENT(ocInitDone, 145, "InitDone") \
    SORVEK_SCP_ELEMENT(ocVistaOverlay, 146, "VistaOverlay") \
    SORVEK_SCP_ELEMENT(ocVehicleDef, 147, "VehicleDef") \
    SORVEK_SCP_ELEMENT(ocConnection, 148, "Connection") \
    SORVEK_SCP_ELEMENT(ocSUMO, 149, "SUMO") \
    SORVEK_SCP_ELEMENT(ocEdge, 150, "Edge") \
    SORVEK_SCP_ELEMENT(ocPosRoad, 151, "PosRoad") \
    SORVEK_SCP_ELEMENT(ocCreate, 152, "Create") \
    SORVEK_SCP_ELEMENT(ocCommand, 153, "Command") \
    SORVEK_SCP_ELEMENT(ocActionMeeting, 154, "ActionMeeting") \
    SORVEK_SCP_ELEMENT(ocVisualDatabase, 155, "VisualDatabase") \
    SORVEK_SCP_ELEMENT(ocTemplate, 156, "Template") \
    SORVEK_SCP_ELEMENT(ocMirrorConfig, 157, "MirrorConfig") \
    SORVEK_SCP_ELEMENT(ocRail, 158, "Rail") \
    SORVEK_SCP_ELEMENT(ocSwitch, 159, "Switch") \
    SORVEK_SCP_ELEMENT(ocFriction, 160, "Friction") \
    SORVEK_SCP_ELEMENT(ocButton, 161, "Button") \
    SORVEK_SCP_ELEMENT(ocWheel, 162, "Wheel") \
    SORVEK_SCP_ELEMENT(ocMask, 163, "Mask") \
    SORVEK_SCP_ELEMENT(ocRun, 164, "Run") \
    SORVEK_SCP_ELEMENT(ocReceipt, 165, "Receipt") \
    SORVEK_SCP_ELEMENT(ocPlugin, 166, "Plugin") \
    SORVEK_SCP_ELEMENT(ocMotionSystem, 167, "MotionSystem") \
    SORVEK_SCP_ELEMENT(ocShift, 168, "Shift") \
    SORVEK_SCP_ELEMENT(ocZoom, 169, "Zoom") \
    SORVEK_SCP_ELEMENT(ocModelDescription, 170, "ModelDescription") \
    SORVEK_SCP_ELEMENT(ocMirrors, 171, "Mirrors") \
    SORVEK_SCP_ELEMENT(ocEyepoints, 172, "EyePoints") \
    SORVEK_SCP_ELEMENT(ocEyepoint, 173, "EyePoint") \
    SORVEK_SCP_ELEMENT(ocMirror, 174, "Mirror") \
    SORVEK_SCP_ELEMENT(ocTarget, 175, "Target") \
    SORVEK_SCP_ELEMENT(ocModifyLayout, 176, "ModifyLayout") \
    SORVEK_SCP_ELEMENT(ocAdd, 177, "Add") \
    SORVEK_SCP_ELEMENT(ocAnchor, 178, "Anchor") \
    SORVEK_SCP_ELEMENT(ocSurfaceCRG, 179, "surfaceCRG") \
    SORVEK_SCP_ELEMENT(ocParamServer, 180, "ParamServer") \
    SORVEK_SCP_ELEMENT(ocCommit, 181, "Commit") \
    SORVEK_SCP_ELEMENT(ocSubmit, 182, "Submit") \
    SORVEK_SCP_ELEMENT(ocPush, 183, "Push") \
    SORVEK_SCP_ELEMENT(ocSubscribe, 184, "Subscribe") \
    SORVEK_SCP_ELEMENT(ocPublish, 185, "Publish") \
    SORVEK_SCP_ELEMENT(ocNotify, 186, "Notify") \
    SORVEK_SCP_ELEMENT(ocUpdate, 187, "Update") \
    SORVEK_SCP_ELEMENT(ocSignal, 188, "Signal") \
    SORVEK_SCP_ELEMENT(ocApply, 189, "Apply") \
    SORVEK_SCP_ELEMENT(ocSimServer, 190, "SimServer") \
    SORVEK_SCP_ELEMENT(ocPosOffset, 191, "PosOffset") \
    SORVEK_SCP_ELEMENT(ocNoise, 192, "Noise") \
    SORVEK_SCP_ELEMENT(ocDataLoss, 193, "DataLoss") \
    SORVEK_SCP_ELEMENT(ocCollision, 194, "Collision") \
    SORVEK_SCP_ELEMENT(ocIntersection, 195, "Intersection") \
    SORVEK_SCP_ELEMENT(ocHit, 196, "Hit") \
    SORVEK_SCP_ELEMENT(ocSCP, 197, "SCP") \
    SORVEK_SCP_ELEMENT(ocDump, 198, "Dump") \
    SORVEK_SCP_ELEMENT(ocRecordings, 199, "Recordings") \
    SORVEK_SCP_ELEMENT(ocRealtimeMonitor, 200, "RealtimeMonitor") \
    SORVEK_SCP_ELEMENT(ocScreenBox, 201, "ScreenBox") \
    SORVEK_SCP_ELEMENT(ocSun, 202, "Sun") \
    SORVEK_SCP_ELEMENT(ocOffset, 203, "Offset") \
    SORVEK_SCP_ELEMENT(ocScenario, 204, "Scenario") \
    SORVEK_SCP_ELEMENT(ocImageSource, 205, "ImageSource") \
    SORVEK_SCP_ELEMENT(ocLabelSource, 206, "LabelSource") \
    SORVEK_SCP_ELEMENT(ocZone, 207, "Zone") \
    SORVEK_SCP_ELEMENT(ocEngine, 208, "Engine") \
    SORVEK_SCP_ELEMENT(ocSimState, 210, "SimState") \
    SORVEK_SCP_ELEMENT(ocDate, 211, "Date") \
    SORVEK_SCP_ELEMENT(ocSpare20, 212, "Spare20") \
    SORVEK_SCP_ELEMENT(ocSpare21, 213, "Spare21") \
    SORVEK_SCP_ELEMENT(ocSpare22, 214, "Spare22") \
    SORVEK_SCP_ELEMENT(ocSpare23, 215, "Spare23") \
    SORVEK_SCP_ELEMENT(ocSpare24, 216, "Spare24") \
    SORVEK_SCP_ELEMENT(ocSpare25, 217, "Spare25") \
    SORVEK_SCP_ELEMENT(ocSpare26, 218, "Spare26") \
    SORVEK_SCP_ELEMENT(ocSpare27, 219, "Spare27") \
    SORVEK_SCP_ELEMENT(ocSpare28, 220, "Spare28") \
    SORVEK_SCP_ELEMENT(ocSpare29, 221, "Spare29") \
    SORVEK_SCP_ELEMENT(ocSpare30, 222, "Spare30") \
    SORVEK_SCP_ELEMENT(ocSpare31, 223, "Spare31") \
    SORVEK_SCP_ELEMENT(ocSpare32, 224, "Spare32") \
    SORVEK_SCP_ELEMENT(ocSpare33, 225, "Spare33") \
    SORVEK_SCP_ELEMENT(ocSpare34, 226, "Spare34") \
    SORVEK_SCP_ELEMENT(ocSpare35, 227, "Spare35") \
    SORVEK_SCP_ELEMENT(ocSpare36, 228, "Spare36") \
    SORVEK_SCP_ELEMENT(ocSpare37, 229, "Spare37") \
    SORVEK_SCP_ELEMENT(ocSpare38, 230, "Spare38") \
    SORVEK_SCP_ELEMENT(ocSpare39, 231, "Spare39") \
    SORVEK_SCP_ELEMENT(ocSpare40, 232, "Spare40") \
    SORVEK_SCP_ELEMENT(ocSpare41, 233, "Spare41") \
    SORVEK_SCP_ELEMENT(ocSpare42, 234, "Spare42") \
    SORVEK_SCP_ELEMENT(ocSpare43, 235, "Spare43") \
    SORVEK_SCP_ELEMENT(ocSpare44, 236, "Spare44") \
    SORVEK_SCP_ELEMENT(ocSpare45, 237, "Spare45") \
    SORVEK_SCP_ELEMENT(ocSpare46, 238, "Spare46") \
    SORVEK_SCP_ELEMENT(ocSpare47, 239, "Spare47") \
    SORVEK_SCP_ELEMENT(ocSpare48, 240, "Spare48") \
    SORVEK_SCP_ELEMENT(ocSpare49, 241, "Spare49") \
    SORVEK_SCP_ELEMENT(ocSpare50, 242, "Spare50") \
    SORVEK_SCP_ELEMENT(ocSpare51, 243, "Spare51") \
    SORVEK_SCP_ELEMENT(ocSpare52, 244, "Spare52") \
    SORVEK_SCP_ELEMENT(ocSpare53, 245, "Spare53") \
    SORVEK_SCP_ELEMENT(ocSpare54, 246, "Spare54") \
    SORVEK_SCP_ELEMENT(ocSpare55, 247, "Spare55") \
    SORVEK_SCP_ELEMENT(ocSpare56, 248, "Spare56") \
    SORVEK_SCP_ELEMENT(ocSpare57, 249, "Spare57") \
    SORVEK_SCP_ELEMENT(ocSpare58, 250, "Spare58") \
    SORVEK_SCP_ELEMENT(ocSpare59, 251, "Spare59") \
    SORVEK_SCP_ELEMENT(ocSpare60, 252, "Spare60")
// clang-format on

namespace Framework {

/// Builds, checks and walks SCP messages: XML control texts between modules behind a
/// 136-byte header that names sender and receiver (scpIcd.h).
///
/// A text, file or received package is parsed into a document; getNextOpcode() then
/// visits its nodes depth first, one per call, and returns the operation code of each
/// element (by its name, without regard to case), ocIgnore for every other node and
/// ocEOF at the end. While an element is current its attributes are read by name
/// through the getters. Levels bound sub-walks over an element's children, and codes
/// pushed back are returned first, last in first out.
///
/// Received packages are untrusted: their header and text are checked against the
/// bytes actually present before anything is read from them, and the XML reader's
/// depth limit bounds the nesting of a text. One parser belongs to one thread.
class SORVEK_API ScpParser
{
public:
    enum ScpOpcode
    {
#define SORVEK_SCP_ENUM_ELEMENT(enumerator, value, name) enumerator = value,
#define SORVEK_SCP_ENUM_CODE(enumerator, value) enumerator = value,
        SORVEK_SCP_OPCODE_LIST(SORVEK_SCP_ENUM_ELEMENT, SORVEK_SCP_ENUM_CODE)
#undef SORVEK_SCP_ENUM_ELEMENT
#undef SORVEK_SCP_ENUM_CODE
    };

    /// Without a reporter (`myError` null) the parser makes its own (facility `name`,
    /// level NOTICE) and deletes it with itself; a given reporter is not owned.
    ScpParser(const std::string& name, Util::ErrorBase* myError);
    virtual ~ScpParser();

    ScpParser(const ScpParser&) = delete;
    ScpParser& operator=(const ScpParser&) = delete;

    const std::string& getName() const;
    /// Also renames the parser's own reporter.
    void setName(const std::string& name);

    /// Writes "ScpParser::print():" to the standard error stream.
    virtual void print();

    // ---- messages ----

    /// A new block from the C allocator (release it with free) holding the header
    /// and the text with its terminating zero; `msgSize` receives its size. Names
    /// are cut to 63 characters. Null (and `msgSize` 0) when the text is too long
    /// for the 32-bit size field or memory runs out.
    void* text2msg(const std::string& sender, const std::string& receiver, const std::string& text,
                   size_t& msgSize);

    /// The text of a received SCP package without its trailing zero bytes; empty
    /// for no package or no data. "<ScpError/>" (with one line on the standard
    /// error stream) for a package that is shorter than its header, does not begin
    /// with the magic number, or announces more text than it holds.
    std::string package2string(const Com::NetPackage* pkg);
    /// The same; `sender` receives the sender named in the header, read before the
    /// package is checked (also for a refused package), within its 64-byte field and
    /// the bytes given; empty when the bytes do not reach the field.
    std::string package2string(const Com::NetPackage* pkg, std::string& sender);
    /// The same for a package held in `size` bytes at `data` (any alignment).
    std::string package2string(const void* data, size_t size);
    std::string package2string(const void* data, size_t size, std::string& sender);

    /// Parses the text of a package (up to its first zero byte, within `dataSize`).
    /// False for no package or no data (nothing changes), and for a package refused
    /// as by package2string or a text that is not well-formed (then no document is
    /// kept, as after a malformed text).
    bool handlePackage(const Com::NetPackage* pkg);
    /// The same for a package held in `size` bytes at `data`.
    bool handlePackage(const void* data, size_t size);

    /// 48179.
    int getDefaultPort() const;

    /// The lower-case element name of a code, or "unknown" for a code without one.
    const std::string& getOpcodeName(unsigned int opcode) const;

    // ---- parsing ----

    /// Parses `cmd` into the current document. An element may have at most 256
    /// attributes: a text with a larger one is refused before it is parsed (reported at
    /// FATAL, naming the element), as a malformed text is. On an XML error reports at FATAL,
    /// keeps no document (the next getNextOpcode returns ocEOF) and returns false.
    /// Pushed-back codes, the next level and the attributes are kept: call flush()
    /// first when the previous walk was left unfinished.
    bool handleCommand(const std::string& cmd);

    /// Parses a regular file. On failure (also for an element with more than 256
    /// attributes, which adds a line naming it) writes "ScpParser::handleFile: error
    /// loading <name>" to the standard error stream and keeps no document.
    bool handleFile(const std::string& filename);

    // ---- the walk ----

    /// The code of the next node, depth first: a pushed-back code if there is one,
    /// else the element's code (ocUnknown for a name not in the table), ocIgnore for
    /// the document, text, comments, declarations and unknown nodes, ocEOF at the end.
    ScpOpcode getNextOpcode();
    ScpOpcode getCurrentOpcode() const;
    /// Returns `opcode`.
    ScpOpcode setCurrentOpcode(ScpOpcode opcode);
    /// Returned by the next getNextOpcode without moving in the document.
    void pushOpcode(ScpOpcode opcode);

    /// Ends the walk: the push-back stack is emptied and the next code is ocEOF.
    void flush();
    /// Skips every remaining node below the start level.
    void flushLevel();
    /// Start level = level of the node visited last + `modifier`.
    void setStartLevel(int modifier);
    void pushStartLevel();
    void popStartLevel();
    /// Whether the node visited last lies below the start level.
    bool belowStartLevel() const;
    /// Whether the node visited next lies below the start level.
    bool nextLevelIsBelowStartLevel() const;

    /// The current element's name as written; empty while another node is current.
    const std::string& getCurrentElementName() const;
    void setCurrentElementName(const std::string& name);
    /// The text last parsed by handleCommand.
    const std::string& getCommand() const;
    /// Whether the current element begins with text, and that text.
    bool hasText() const;
    const std::string& getText() const;
    /// "unknown".
    const std::string& unknownString() const;
    /// Traces the walk on the standard error stream.
    void setVerbose(bool on);

    // ---- attributes of the current element (names in any case) ----

    bool hasAttribute(const std::string& attribName);
    /// The value as written; "unknown" when missing.
    std::string getString(const std::string& attribName);
    /// Read by strtod; 0 when missing or without digits.
    float getFloat(const std::string& attribName);
    double getDouble(const std::string& attribName);
    /// A value containing "0x" is read as hexadecimal after a leading "0x" (0 if it
    /// does not begin with one, or does not fit 32 bits), any other as decimal by
    /// strtol; 0 when missing.
    unsigned int getUInt(const std::string& attribName);
    int getInt(const std::string& attribName);
    /// Decimal only, higher bits dropped.
    unsigned short getUShort(const std::string& attribName);
    unsigned char getUChar(const std::string& attribName);
    /// True only for "true" in any case.
    bool getBool(const std::string& attribName);

    /// The attribute at `index` in ascending order of lower-case names; false when
    /// there are not that many. Stepping through the indices in order (either way)
    /// costs one step per call.
    bool getAttributeAtIndex(unsigned int index, std::string& name, std::string& value) const;
    /// ` name="value"` for every attribute in that order; returns true.
    bool getAllAttributes(std::string& attrList) const;

private:
    ScpOpcode getOpcodeFromElement(const std::string& name);
    void prepareMap(std::map<std::string, unsigned int>& map);
    const std::string& loCase(const std::string& name);
    void initOpcodes();
    void fillAttributeList(const tinyxml2::XMLNode* node);
    void addAttribute(const std::string& key, const std::string& value);
    void clearAttributes();
    /// The attribute's value, or null when the element has none of that name.
    const std::string* findAttribute(const std::string& attribName);
    /// Moves mpCurrentPos on, depth first, and keeps mNextLevel its depth.
    void advance();
    /// Drops the document: the walk is over and the command text empty.
    void dropDocument();

    std::string mName;
    Util::ErrorBase* mError;
    bool mLocalError;
    std::map<std::string, std::string> mAttribMap;
    std::map<std::string, unsigned int> mOpcodeMap;
    std::vector<const std::string*> mOpcodeNames; ///< by code: a key of mOpcodeMap, or null
    bool mVerbose;
    std::string mLcString;
    tinyxml2::XMLNode* mpCurrentPos;                   ///< a node of mpDocument, or null
    std::unique_ptr<tinyxml2::XMLDocument> mpDocument; ///< null when no text is parsed
    std::vector<ScpOpcode> mPushBackBuffer;
    unsigned int mLevel;
    unsigned int mNextLevel;
    unsigned int mStartLevel;
    unsigned int mStartLevelBackup;
    std::string mUnknownString;
    std::string mCmd;
    ScpOpcode mCurrentOpcode;
    std::string mText;
    std::string mCurrentElementName;
    /// Where getAttributeAtIndex stood last (end(): nowhere), so that a walk over the
    /// indices steps once per call.
    mutable std::map<std::string, std::string>::const_iterator mAttribCursor;
    mutable size_t mAttribCursorIndex;
};

} // namespace Framework
