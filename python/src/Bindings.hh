#pragma once
// The parts of the compiled module sorvek._sorvek, one function per file that adds its
// functions and classes to the module.

#include <pybind11/pybind11.h>

namespace SorvekPython {

void bindRdb(pybind11::module_& m);        ///< RdbBinding.cc
void bindRdbRecords(pybind11::module_& m); ///< RdbRecordsBinding.cc
void bindShm(pybind11::module_& m);        ///< ShmBinding.cc
void bindNet(pybind11::module_& m);        ///< NetBinding.cc
void bindScp(pybind11::module_& m);        ///< ScpBinding.cc
void bindRecording(pybind11::module_& m);  ///< RecordingBinding.cc

} // namespace SorvekPython
