"""Analyses a recording of sorvek-record: the speed of every object over the run.

    sorvek-record --duration 10 tcp:127.0.0.1:48190 run.db
    PYTHONPATH=build/normal/python python3 examples/python/analyse_recording.py run.db

With pandas installed (python3-pandas) it prints a table per object; without, the same
figures from the numpy array.
"""

import argparse

import numpy as np

from sorvek import recording


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("recording", help="a file written by sorvek-record")
    args = parser.parse_args()

    with recording.Recording(args.recording) as rec:
        count, first, last, largest = rec.summary()
        print("%d messages over %.2f s (largest %d bytes)" % (count, last - first, largest))
        states = rec.object_states()  # one structured array: every object state of the run
        print("%d object states in %d frames" % (len(states), len(np.unique(states["frame"]))))
        try:
            df = rec.object_states_frame()
        except ImportError:
            df = None

    if df is not None:
        df["speed"] = df["ext.speed.x"]
        print(df.groupby("base.name")["speed"].agg(["min", "mean", "max"]).round(2))
        return
    for name in np.unique(states["base"]["name"]):
        speed = states["ext"]["speed"]["x"][states["base"]["name"] == name]
        print("%-10s min %6.2f  mean %6.2f  max %6.2f m/s" % (name.decode(), speed.min(), speed.mean(), speed.max()))


if __name__ == "__main__":
    main()
