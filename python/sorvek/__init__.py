"""Read, write and script a simulation of the Sorvek Framework from Python.

- sorvek.rdb: RDB messages as numpy views, composed from numpy arrays
- sorvek.shm: shared-memory reader and writer
- sorvek.net: network sources and targets (tcp:, tcp-server:, udp:, mcast:, shm:)
- sorvek.scp: SCP texts: send to a module and wait for answers, parse
- sorvek.recording: recordings of sorvek-record as rows and numpy arrays
"""

from . import _sorvek, net, rdb, recording, scp, shm

#: The version of the library the package is built on (SorvekVersion.hh).
__version__: str = _sorvek.LIBRARY_VERSION

__all__ = ["net", "rdb", "recording", "scp", "shm", "__version__"]
