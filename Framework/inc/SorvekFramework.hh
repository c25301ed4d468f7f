#pragma once
/// Umbrella header of the Sorvek Framework: includes every public header of the
/// library. Modules that need only a part include that part's headers instead.

// protocol definitions (plain C)
#include "qzRDBIcd.h"
#include "scpIcd.h"

// utilities
#include "Clock.hh"
#include "Error.hh"
#include "ErrorBase.hh"
#include "Scanner.hh"
#include "SorvekExport.hh"
#include "SorvekVersion.hh"

// ports
#include "Package.hh"
#include "PortBase.hh"
#include "PortMultiCast.hh"
#include "PortMultiCastReceive.hh"
#include "PortMultiCastSend.hh"
#include "PortTCP.hh"
#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include "PortUDP.hh"
#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"

// messaging
#include "CallbackIface.hh"
#include "ComHandler.hh"
#include "MessageParser.hh"
#include "NetCommand.hh"
#include "NetMessage.hh"
#include "NetPackage.hh"

// module host
#include "BaseClass.hh"
#include "Communicator.hh"
#include "Controller.hh"
#include "FileFinder.hh"
#include "Iface.hh"
#include "Performance.hh"
#include "Plugin.hh"
#include "PluginContract.hh"
#include "Wrapper.hh"

// SCP messages
#include "ScpParser.hh"

// RDB messages and shared memory
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "RdbFields.hh"
#include "ShdMem.hh"

// geometry and images
#include "Camera.hh"
#include "CoordFr.hh"
#include "CoordTrans.hh"
#include "Image.hh"
#include "Intersection.hh"
