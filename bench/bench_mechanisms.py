"""Times one mechanism in the real simulator against the host's own ExpSyn synapse.

Usage: bench_mechanisms.py <library> <mechanism> <instances> <steps>
Places <instances> point processes on one compartment, so that the compartment's own cost stays
small, and runs <steps> fixed steps: without point processes, with <instances> ExpSyn, and with
<instances> of <mechanism> (all at rest). Each run is repeated and the fastest one counts.
Prints "empty=<s> ExpSyn=<s> mechanism=<s>" (wall-clock seconds of the runs)."""

import sys
import time

from neuron import h


def main():
    library, mechanism, count, steps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    if h.nrn_load_dll(library) != 1:
        sys.exit("the simulator refused " + library)
    sec = h.Section(name="soma")
    sec.L = sec.diam = 10
    h.dt = 0.025

    def timed_run():
        best = float("inf")
        for _ in range(3):
            h.finitialize(-70)
            start = time.perf_counter()
            for _ in range(steps):
                h.fadvance()
            best = min(best, time.perf_counter() - start)
        return best

    def with_instances(make):
        instances = [make(sec(0.5)) for _ in range(count)]
        elapsed = timed_run()
        del instances[:]
        return elapsed

    def mech(seg):
        pp = getattr(h, mechanism)(seg)
        if mechanism != "QIFCELL":
            pp.Wmax, pp.Wmin = 10, 0
        return pp

    empty = timed_run()
    expsyn = with_instances(h.ExpSyn)
    own = with_instances(mech)
    print("empty=%.6f ExpSyn=%.6f mechanism=%.6f" % (empty, expsyn, own))


main()
