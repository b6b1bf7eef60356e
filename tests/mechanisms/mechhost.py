"""Shared pieces of the mechanism tests: loading the library into the real simulator, catching
its error output, and the models' formulas written out independently for expected values."""

import contextlib
import math
import os
import sys
import tempfile

from neuron import h

LIBRARY = None


def load(argv):
    """Loads the mechanism library named on the command line once; returns the remaining args."""
    global LIBRARY
    if len(argv) < 2:
        sys.exit("usage: %s <path of the mechanism library>" % argv[0])
    if LIBRARY is None:
        LIBRARY = argv[1]
        if h.nrn_load_dll(LIBRARY) != 1:
            sys.exit("the simulator refused the mechanism library " + LIBRARY)
        h.load_file("stdrun.hoc")
    return [argv[0]] + argv[2:]


@contextlib.contextmanager
def captured_stderr():
    """Collects what the simulator writes to the C-level standard error inside the block."""
    sys.stderr.flush()
    saved = os.dup(2)
    result = {"text": ""}
    with tempfile.TemporaryFile(mode="w+b") as tmp:
        os.dup2(tmp.fileno(), 2)
        try:
            yield result
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            tmp.seek(0)
            result["text"] = tmp.read().decode(errors="replace")


def soma(name="soma"):
    sec = h.Section(name=name)
    sec.L = sec.diam = 10
    return sec


def reset_solver():
    cv = h.CVode()
    cv.active(0)
    h.secondorder = 0
    h.dt = 0.025
    h.ParallelContext().nthread(1)


def run_fixed(tstop, dt=0.025, events=()):
    """Fixed-step run from initialisation; events are (netcon, time) pairs sent after it."""
    h.dt = dt
    h.finitialize(-65)
    for nc, te in events:
        nc.event(te)
    while h.t < tstop - dt / 2:
        h.fadvance()


# ---- the model's formulas ------------------------------------------------------------------

def hoc_exp(x):
    if x < -700.0:
        return 0.0
    return math.exp(min(x, 700.0))


def eta(ca):
    x = 1000.0 * ca
    return 0.001 / (1.0 + 0.1 / (x ** 3 + 1e-5))


def omega(ca, th1, th2):
    x = 1000.0 * ca
    if x <= th1:
        return 0.0
    if x >= th2:
        return 1.0 / (1.0 + 50.0 * hoc_exp(-50.0 * (x - th2)))
    half = (th2 - th1) / 2.0
    mid = (th1 + th2) / 2.0
    return -math.sqrt(half * half - (x - mid) ** 2)


def vdccm(v):
    return 1.0 / (1.0 + hoc_exp((-4.0 - v) / 6.3))


def sfunc(v):
    return 1.0 / (1.0 + 0.33 * hoc_exp(-0.06 * v))


def exp_step(x, a, b, dt):
    """x' = a - b x advanced over dt with a and b frozen."""
    return x + (1.0 - hoc_exp(-b * dt)) * (a / b - x)


GABA_PARAMETERS = ["initW", "Cdur_gabaa", "AlphaTmax_gabaa", "Beta_gabaa", "Erev_gabaa", "gbar_gabaa",
                   "Cdur_gabab", "AlphaTmax_gabab", "Beta_gabab", "Erev_gabab", "gbar_gabab", "K3_gabab",
                   "K4_gabab", "n_gabab", "Kd_gabab", "ECa", "Cainf", "pooldiam", "z", "tauCa", "P0a", "P0b",
                   "fCa", "lambda1", "lambda2", "threshold1", "threshold2", "facfactor", "f", "tauF", "d1",
                   "tauD1", "d2", "tauD2", "aACH", "bACH", "wACH", "aDA", "bDA", "wDA"]
GLUT_PARAMETERS = ["initW", "Cdur_nmda", "AlphaTmax_nmda", "Beta_nmda", "Erev_nmda", "gbar_nmda", "Cdur_ampa",
                   "AlphaTmax_ampa", "Beta_ampa", "Erev_ampa", "gbar_ampa", "ECa", "Cainf", "pooldiam", "z",
                   "tauCa", "P0", "fCa", "lambda1", "lambda2", "threshold1", "threshold2", "fmax", "fmin",
                   "facfactor", "f", "tauF", "d1", "tauD1", "d2", "tauD2", "aACH", "bACH", "wACH", "aDA", "bDA",
                   "wDA"]


class ReferenceSynapse:
    """Fixed-step model of either synapse, stepped with the voltages and times the host used."""

    def __init__(self, mech, syn):
        self.kind = "gaba" if mech == "inter2pyr" else "glut"
        names = GABA_PARAMETERS if self.kind == "gaba" else GLUT_PARAMETERS
        self.p = {n: getattr(syn, n) for n in names + ["Wmax", "Wmin"]}
        self.glob = {k: getattr(h, k + "_" + mech) for k in (["ACH", "LearningShutDown"] +
                                                             (["gbar_Ca"] if self.kind == "gaba" else ["DA"]))}
        p = self.p
        self.rec = ["gabab", "gabaa"] if self.kind == "gaba" else ["nmda", "ampa"]
        self.learn = "W_" + self.rec[1]
        self.s = {"W_" + r: p["initW"] for r in self.rec}
        self.s.update({"on_" + r: 0.0 for r in self.rec})
        self.s.update({"r_" + r: 0.0 for r in self.rec})
        self.s.update(s_gabab=0.0, Capoolcon=p["Cainf"], F=1.0, D1=1.0, D2=1.0, tpulse=-1.0, tprev=-1e30,
                      facfactor=p["facfactor"], maxChange=(p["Wmax"] - p["Wmin"]) / 10.0)
        self.volfac = 1e6 / ((p["pooldiam"] / 2.0) ** 3 * 96485.0 * p["z"] * 4.0 / 3.0 * 3.141592)

    def event(self, t):
        s, p = self.s, self.p
        since = t - s["tprev"]
        s["F"] = 1.0 + (s["F"] - 1.0) * hoc_exp(-since / p["tauF"])
        s["D1"] = 1.0 - (1.0 - s["D1"]) * hoc_exp(-since / p["tauD1"])
        s["D2"] = 1.0 - (1.0 - s["D2"]) * hoc_exp(-since / p["tauD2"])
        s["tprev"] = t
        s["facfactor"] = s["F"] * s["D1"] * s["D2"]
        s["F"] *= p["f"]
        if self.kind == "glut":
            s["F"] = min(s["F"], 30.0)
        s["D1"] *= p["d1"]
        s["D2"] *= p["d2"]
        s["tpulse"] = t

    def step(self, t, v, dt):
        s, p, g = self.s, self.p, self.glob
        if s["tpulse"] > 0:
            for r in self.rec:
                s["on_" + r] = 1.0 if t - s["tpulse"] < p["Cdur_" + r] else 0.0
        for r in self.rec:
            alpha = p["AlphaTmax_" + r] * s["on_" + r]
            s["r_" + r] = exp_step(s["r_" + r], alpha, alpha + p["Beta_" + r], dt)
            if r == "gabab":
                s["s_gabab"] = exp_step(s["s_gabab"], p["K3_gabab"] * s["r_gabab"], p["K4_gabab"], dt)
        # weight rule
        ca, w = s["Capoolcon"], s[self.learn]
        dw = (p["lambda1"] * omega(ca, p["threshold1"], p["threshold2"]) - p["lambda2"] * w) * eta(ca) * dt
        if abs(dw) > s["maxChange"]:
            dw = math.copysign(s["maxChange"], dw)
        norm = (w - p["Wmin"]) / (p["Wmax"] - p["Wmin"])
        scale = math.sqrt(abs(norm)) if dw < 0 else math.sqrt(abs(1.0 - norm))
        w = w + scale * dw * (1.0 + p["wACH"] * (g["ACH"] - 1.0)) * g["LearningShutDown"]
        s[self.learn] = min(max(w, p["Wmin"]), p["Wmax"])
        s["dW"] = dw
        # currents
        if self.kind == "gaba":
            sn = s["s_gabab"] ** p["n_gabab"]
            g_b = p["gbar_gabab"] * sn / (sn + p["Kd_gabab"]) * s["facfactor"]
            s["i_gabab"] = s["W_gabab"] * g_b * (v - p["Erev_gabab"])
            g_a = p["gbar_gabaa"] * s["r_gabaa"] * s["facfactor"]
            s["i_gabaa"] = s["W_gabaa"] * g_a * (v - p["Erev_gabaa"]) * (1.0 + p["bACH"] * (g["ACH"] - 1.0))
            ica = (p["P0a"] * g["gbar_Ca"] * vdccm(v) * (v - p["ECa"]) + p["P0b"] * g_b * (v - p["ECa"]))
        else:
            g_n = p["gbar_nmda"] * s["r_nmda"] * s["facfactor"]
            s["i_nmda"] = sfunc(v) * g_n * s["W_nmda"] * (v - p["Erev_nmda"])
            g_a = p["gbar_ampa"] * s["r_ampa"] * s["facfactor"]
            s["i_ampa"] = (g_a * s["W_ampa"] * (v - p["Erev_ampa"]) * (1.0 + p["bACH"] * (g["ACH"] - 1.0)) *
                           (p["aDA"] + p["bDA"] * (g["DA"] - 1.0)))
            ica = sfunc(v) * p["P0"] * g_n * (v - p["ECa"])
        s["ICa"] = ica
        s["Capoolcon"] = exp_step(s["Capoolcon"], -p["fCa"] * self.volfac * ica + p["Cainf"] / p["tauCa"],
                                  1.0 / p["tauCa"], dt)


def replay(ref, times, volts, dt, event_times, names):
    """Steps the reference over the host's recorded times and voltages. The fixed-step host hands
    an event over after the state update of the step that ends within half a step of its time."""
    pending = sorted(event_times)
    out = {n: [None] for n in names}  # the initial values are checked on their own
    for k in range(1, len(times)):
        ref.step(times[k], volts[k], dt)
        while pending and pending[0] <= times[k] + dt / 2:
            ref.event(pending.pop(0))
        for n in names:
            out[n].append(ref.s[n])
    return out


def close(a, b, rel=1e-9, abs_tol=1e-15):
    return math.isclose(a, b, rel_tol=rel, abs_tol=abs_tol)
