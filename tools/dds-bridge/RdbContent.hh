#pragma once
// The inside of an RDB message that the bridge publishes: every entry must lie within
// the message and fill it exactly, hold whole elements, and object states must have
// at least the size of their form. Only a message that passes is published; its object
// states are then read out for the keyed object-state topic.

#include "SorvekMsgs.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SorvekDds {

/// Checks the entries of an RDB message of `size` bytes whose header the tools' framing
/// accepted (magic, header size at least 24, headerSize + dataSize == size). False with
/// `why` saying what is wrong.
bool checkRdbEntries(const uint8_t* data, size_t size, std::string& why);

/// One object state of a checked message, as published (the name is owned here; the
/// sample's name_ points into it while the object lives).
struct ObjectStateSample
{
    sorvek_msgs_msg_dds__ObjectState_ sample;
    std::string name;
};

/// The object states of a message that checkRdbEntries accepted, in the order of the
/// message, with the header's simulation time and frame number. Speed and acceleration
/// are filled from elements in extended form (has_dynamics_ true), else zero.
void readObjectStates(const uint8_t* data, size_t size, std::vector<ObjectStateSample>& out);

} // namespace SorvekDds
