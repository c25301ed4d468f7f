// The compiled part of the Python package sorvek: sorvek._sorvek. The package's
// modules (sorvek.rdb, .shm, .net, .scp, .recording) build their classes on it.

#include <pybind11/pybind11.h>

#include "Bindings.hh"
#include "SorvekVersion.hh"

PYBIND11_MODULE(_sorvek, m)
{
    m.doc() = "Compiled core of the sorvek package (use sorvek.rdb, sorvek.shm, sorvek.net, sorvek.scp, "
              "sorvek.recording).";
    m.attr("LIBRARY_VERSION") = SORVEK_VERSION_STRING;
    SorvekPython::bindRdb(m);
    SorvekPython::bindRdbRecords(m);
    SorvekPython::bindShm(m);
    SorvekPython::bindNet(m);
    SorvekPython::bindScp(m);
    SorvekPython::bindRecording(m);
}
