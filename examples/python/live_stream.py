"""Reads a module's RDB stream live into numpy and prints the objects once a second.

    PYTHONPATH=build/normal/python python3 examples/python/live_stream.py tcp:127.0.0.1:48190
    python3 live_stream.py shm:0x0816a:0x4 --seconds 10

Any source form of the tools works (tcp:, tcp-server:, udp:, mcast:, shm:). Ctrl-C stops it.
"""

import argparse
import time

import numpy as np

from sorvek import net, rdb


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", help="where the RDB frames come from, e.g. tcp:127.0.0.1:48190")
    parser.add_argument("--seconds", type=float, default=None, help="stop after this long")
    parser.add_argument("--idle", type=float, default=5.0, help="stop when nothing arrives for this long")
    args = parser.parse_args()

    end = None if args.seconds is None else time.monotonic() + args.seconds
    last_print = 0.0
    frames = 0
    with net.Source(args.source, timeout=args.idle) as source:
        for received in source:
            if received.protocol != "rdb":
                continue
            frames += 1
            # A view into the received bytes: no element is copied.
            states = received.message.array(rdb.PKG_ID_OBJECT_STATE, extended=True)
            if time.monotonic() - last_print >= 1.0 and len(states):
                last_print = time.monotonic()
                pos = states["base"]["pos"]
                print("frame %6d  t=%7.2f s  %d objects, mean x %.1f m, fastest %s at %.1f m/s" % (
                    received.message.frame, received.message.sim_time, len(states), np.mean(pos["x"]),
                    states["base"]["name"][np.argmax(states["ext"]["speed"]["x"])].decode(),
                    np.max(states["ext"]["speed"]["x"])))
            if end is not None and time.monotonic() > end:
                break
    print("%d frames" % frames)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
