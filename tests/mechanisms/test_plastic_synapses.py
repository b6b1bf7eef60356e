"""The two plastic synapses in the real simulator, against the model's formulas written out in
mechhost: functions, initial state, release, short-term and long-term plasticity, calcium."""

import math
import sys
import unittest

import mechhost
from mechhost import h

ARGV = mechhost.load(sys.argv)
DT = 0.025
MECHS = ["inter2pyr", "glutplast"]


class SynapseCase(unittest.TestCase):
    def setUp(self):
        mechhost.reset_solver()
        for mech in MECHS:
            setattr(h, "ACH_" + mech, 1)
            setattr(h, "LearningShutDown_" + mech, 1)
        h.DA_glutplast = 1
        self.sec = mechhost.soma()

    def synapse(self, mech, **params):
        syn = getattr(h, mech)(self.sec(0.5))
        syn.Wmax, syn.Wmin = 10, 0
        for k, v in params.items():
            setattr(syn, k, v)
        return syn

    def record(self, syn, names):
        vecs = {n: h.Vector().record(getattr(syn, "_ref_" + n)) for n in names}
        vecs["t"] = h.Vector().record(h._ref_t)
        vecs["v"] = h.Vector().record(self.sec(0.5)._ref_v)
        return vecs


class Functions(SynapseCase):
    def test_function_table(self):
        th1, th2 = 0.2, 0.4
        cases = [  # (function, arguments)
            ("eta", (0.0,)), ("eta", (5e-5,)), ("eta", (2e-4,)), ("eta", (3e-4,)), ("eta", (1e-3,)),
            ("omega", (1e-4, th1, th2)),           # below the first threshold
            ("omega", (th1 / 1000, th1, th2)),     # at it: 0
            ("omega", (3e-4, th1, th2)),           # midpoint: -(th2 - th1) / 2
            ("omega", (2.5e-4, th1, th2)),
            ("omega", (0.3999999e-3, th1, th2)),  # just below th2: close to 0
            ("omega", (th2 / 1000, th1, th2)),     # at th2: 1/51
            ("omega", (0.5e-3, th1, th2)), ("omega", (0.1, th1, th2)),
            ("omega", (3e-4, 0.1, 0.9)),
        ]
        expected_fn = {"eta": mechhost.eta, "omega": mechhost.omega}
        for mech in MECHS:
            syn = self.synapse(mech)
            for name, args in cases:
                with self.subTest(mechanism=mech, function=name, args=args):
                    self.assertTrue(mechhost.close(getattr(syn, name)(*args), expected_fn[name](*args), 1e-12))
        syn = self.synapse("inter2pyr")
        for v in [-100, -80, -4, 0, 40, 1e4]:
            with self.subTest(function="VDCCm", v=v):
                self.assertTrue(mechhost.close(syn.VDCCm(v), mechhost.vdccm(v), 1e-12))
        syn = self.synapse("glutplast")
        for v in [-100, -80, 0, 40]:
            with self.subTest(function="sfunc", v=v):
                self.assertTrue(mechhost.close(syn.sfunc(v), mechhost.sfunc(v), 1e-12))

    def test_omega_edge_values(self):
        syn = self.synapse("glutplast")
        self.assertEqual(syn.omega(0.2e-3, 0.2, 0.4), 0)
        self.assertAlmostEqual(syn.omega(0.3e-3, 0.2, 0.4), -0.1, places=12)
        self.assertAlmostEqual(syn.omega(0.4e-3, 0.2, 0.4), 1 / 51, places=12)
        self.assertLess(abs(syn.omega(0.4e-3 - 1e-12, 0.2, 0.4)), 1e-3)

    def test_omega_next_to_a_threshold_is_a_number(self):
        # x lies one rounding step above th1; the half circle's radicand rounds below zero there.
        for mech in MECHS:
            with self.subTest(mechanism=mech):
                value = self.synapse(mech).omega(0.00011500000000000002, 0.115, 0.9)
                self.assertFalse(math.isnan(value))
                self.assertLess(abs(value), 1e-6)


class InitialState(SynapseCase):
    def test_initial_state(self):
        for mech, rec in [("inter2pyr", ["gabab", "gabaa"]), ("glutplast", ["nmda", "ampa"])]:
            with self.subTest(mechanism=mech):
                syn = self.synapse(mech, initW=3.5, Wmax=8, Wmin=1, Cainf=7e-5)
                syn.F = syn.D1 = syn.D2 = 9
                h.finitialize(-65)
                expected = {"W_" + rec[0]: 3.5, "W_" + rec[1]: 3.5, "on_" + rec[0]: 0, "on_" + rec[1]: 0,
                            "r_" + rec[0]: 0, "r_" + rec[1]: 0, "Capoolcon": 7e-5, "F": 1, "D1": 1, "D2": 1,
                            "maxChange": 0.7, "i_" + rec[0]: 0, "i_" + rec[1]: 0}
                for name, value in expected.items():
                    self.assertAlmostEqual(getattr(syn, name), value, places=14, msg=name)

    def test_a_second_run_repeats_the_first(self):
        # The first step of a run must not carry the last run's synaptic current.
        for mech in MECHS:
            with self.subTest(mechanism=mech):
                syn = self.synapse(mech)
                nc = h.NetCon(None, syn)
                v = h.Vector().record(self.sec(0.5)._ref_v)
                mechhost.run_fixed(10)
                quiet = v.c()
                mechhost.run_fixed(10, events=[(nc, 9.00625)])  # leaves a current flowing
                mechhost.run_fixed(10)
                self.assertEqual(list(v), list(quiet))
                del nc, syn


class Release(SynapseCase):
    def test_release_windows_after_an_event(self):
        for mech, windows in [("inter2pyr", {"gabab": 6, "gabaa": 5.31}), ("glutplast", {"nmda": 10, "ampa": 2.4})]:
            syn = self.synapse(mech)
            nc = h.NetCon(None, syn)
            te = 2.00625
            vecs = self.record(syn, ["on_" + r for r in windows])
            mechhost.run_fixed(16, events=[(nc, te)])
            for r, cdur in windows.items():
                with self.subTest(mechanism=mech, receptor=r):
                    delivered = next(k for k, t in enumerate(vecs["t"]) if te <= t + DT / 2)
                    expected = [1.0 if k > delivered and t - te < cdur else 0.0 for k, t in enumerate(vecs["t"])]
                    self.assertEqual(list(vecs["on_" + r]), expected)
                    self.assertAlmostEqual(sum(expected) * DT, cdur, delta=DT)
            del nc, syn

    def test_an_event_at_time_zero_releases_nothing(self):
        for mech in MECHS:
            with self.subTest(mechanism=mech):
                syn = self.synapse(mech)
                nc = h.NetCon(None, syn)
                r = h.Vector().record(syn._ref_Capoolcon)
                flags = [h.Vector().record(getattr(syn, "_ref_" + n)) for n in
                         (["on_gabab", "on_gabaa"] if mech == "inter2pyr" else ["on_nmda", "on_ampa"])]
                mechhost.run_fixed(10, events=[(nc, 0)])
                for f in flags:
                    self.assertEqual(f.max(), 0)
                del nc, syn, r


class ShortTerm(SynapseCase):
    def test_default_short_term_factors_stay_one(self):
        for mech in MECHS:
            with self.subTest(mechanism=mech):
                syn = self.synapse(mech)
                nc = h.NetCon(None, syn)
                mechhost.run_fixed(12, events=[(nc, 1 + 2 * k + 0.00625) for k in range(5)])
                for n in ["F", "D1", "D2", "facfactor"]:
                    self.assertEqual(getattr(syn, n), 1, n)
                del nc, syn

    def test_facilitation_sequence(self):
        # Facilitation doubles with every event; glutplast stops it at 30.
        for mech, cap in [("inter2pyr", math.inf), ("glutplast", 30.0)]:
            with self.subTest(mechanism=mech):
                syn = self.synapse(mech, f=2, tauF=1e9, d1=0.9, tauD1=50)
                nc = h.NetCon(None, syn)
                h.dt = DT
                h.finitialize(-65)
                F, D1, tprev = 1.0, 1.0, -1e30
                for k in range(7):
                    te = 1 + k + 0.00625
                    nc.event(te)
                    h.continuerun(te + 0.1)
                    F = 1 + (F - 1) * mechhost.hoc_exp(-(te - tprev) / 1e9)
                    D1 = 1 - (1 - D1) * mechhost.hoc_exp(-(te - tprev) / 50)
                    tprev = te
                    self.assertTrue(mechhost.close(syn.facfactor, F * D1, 1e-12), k)
                    F, D1 = min(F * 2, cap), D1 * 0.9
                    self.assertTrue(mechhost.close(syn.F, F, 1e-12), k)
                    self.assertTrue(mechhost.close(syn.D1, D1, 1e-12), k)
                if cap == math.inf:
                    self.assertGreater(syn.F, 127.99)
                else:
                    self.assertEqual(syn.F, 30)
                del nc, syn


class LongTerm(SynapseCase):
    def replay_run(self, mech, tstop, event_times, names, **params):
        syn = self.synapse(mech, **params)
        nc = h.NetCon(None, syn)
        vecs = self.record(syn, names)
        mechhost.run_fixed(tstop, events=[(nc, te) for te in event_times])
        ref = mechhost.ReferenceSynapse(mech, syn)
        expected = mechhost.replay(ref, list(vecs["t"]), list(vecs["v"]), DT, event_times, names)
        return syn, vecs, expected

    def assertMatches(self, vecs, expected, names, rel=1e-9):
        for n in names:
            got, want = list(vecs[n])[1:], expected[n][1:]
            self.assertEqual(len(got), len(want))
            scale = max(abs(x) for x in want) or 1.0
            worst = max(abs(a - b) for a, b in zip(got, want))
            self.assertLessEqual(worst, rel * scale, n)

    def test_drift_at_rest(self):
        # Before any event only the resting calcium acts (below threshold1): the weight decays.
        cases = [  # (LearningShutDown, ACH, wACH)
            (1, 1, 0), (1, 0.5, 1), (1, 2, 0.5), (0, 1, 0), (0, 3, 1)]
        for mech, learn in [("inter2pyr", "W_gabaa"), ("glutplast", "W_ampa")]:
            for shutdown, ach, wach in cases:
                with self.subTest(mechanism=mech, LearningShutDown=shutdown, ACH=ach, wACH=wach):
                    setattr(h, "LearningShutDown_" + mech, shutdown)
                    setattr(h, "ACH_" + mech, ach)
                    names = [learn, "Capoolcon"]
                    syn, vecs, expected = self.replay_run(mech, 50, [], names, wACH=wach, lambda2=0.5)
                    self.assertMatches(vecs, expected, names, 1e-12)
                    if shutdown == 0:
                        self.assertEqual(vecs[learn].min(), 5)
                        self.assertEqual(vecs[learn].max(), 5)
                    else:
                        self.assertLess(syn.__getattribute__(learn), 5)
                    del syn

    def test_event_train_against_the_model(self):
        events = [2 + 1.5 * k + 0.00625 for k in range(30)]
        cases = [
            ("inter2pyr", ["W_gabaa", "W_gabab", "r_gabab", "s_gabab", "r_gabaa", "i_gabab", "i_gabaa", "ICa",
                           "Capoolcon"],
             dict(fCa=40, lambda1=200, Wmin=4, Wmax=6, f=1.2, tauF=30, d2=0.9, tauD2=40, gbar_gabab=0.01)),
            ("glutplast", ["W_ampa", "W_nmda", "r_nmda", "r_ampa", "i_nmda", "i_ampa", "ICa", "Capoolcon"],
             dict(fCa=1, lambda1=200, Wmin=4, Wmax=6, f=1.5, tauF=20, d1=0.95, tauD1=30)),
        ]
        for mech, names, params in cases:
            with self.subTest(mechanism=mech):
                syn, vecs, expected = self.replay_run(mech, 60, events, names, **params)
                self.assertMatches(vecs, expected, names)
                self.assertGreater(vecs["Capoolcon"].max() * 1000, 0.4)  # the rule's upper range was reached
                del syn

    def test_weight_stays_within_its_bounds(self):
        # A dense train pushes calcium high; huge learning rates make every step hit maxChange.
        events = [1 + 0.5 * k + 0.00625 for k in range(80)]
        for mech, learn, params in [("inter2pyr", "W_gabaa", dict(fCa=40)), ("glutplast", "W_ampa", dict(fCa=1))]:
            for lambda1 in [1e9, -1e9]:
                with self.subTest(mechanism=mech, lambda1=lambda1):
                    syn, vecs, expected = self.replay_run(mech, 45, events, [learn], lambda1=lambda1, Wmin=4.5,
                                                          Wmax=5.5, **params)
                    self.assertMatches(vecs, expected, [learn])
                    w = list(vecs[learn])
                    self.assertGreaterEqual(min(w), 4.5)
                    self.assertLessEqual(max(w), 5.5)
                    self.assertIn(5.5 if lambda1 > 0 else 4.5, w)  # reached the bound and stayed on it
                    steps = [abs(b - a) for a, b in zip(w, w[1:])]
                    self.assertLessEqual(max(steps), 0.1 + 1e-12)  # maxChange = (Wmax - Wmin) / 10
                    del syn


class VariableStep(SynapseCase):
    """Under the variable-step solver, learning follows time, not the number of evaluations."""

    def learned(self, mech, learn, cvode, atol=1e-3, events=True):
        syn = self.synapse(mech, Wmin=4, Wmax=6, lambda1=0.01, lambda2=0.5,
                           fCa=40 if mech == "inter2pyr" else 1)
        nc = h.NetCon(None, syn)
        cv = h.CVode()
        cv.active(cvode)
        cv.atol(atol)
        cv.maxstep(1)
        h.dt = DT
        h.finitialize(-65)
        if events:
            for k in range(20):
                nc.event(5 + 3 * k + 0.00625)
        if cvode:
            cv.event(120)
        while h.t < 120 - DT / 2:
            h.fadvance()
        result = getattr(syn, learn) - 5
        cv.active(0)
        cv.maxstep(1e9)
        del nc, syn
        return result

    def test_learning_under_the_variable_step_solver(self):
        for mech, learn in [("inter2pyr", "W_gabaa"), ("glutplast", "W_ampa")]:
            for events in [False, True]:
                fixed = self.learned(mech, learn, 0, events=events)
                for atol in [1e-3, 1e-6]:
                    with self.subTest(mechanism=mech, events=events, atol=atol):
                        self.assertLess(fixed, 0)
                        tolerance = 0.02 if not events else 0.6
                        self.assertAlmostEqual(self.learned(mech, learn, 1, atol, events) / fixed, 1,
                                               delta=tolerance)


if __name__ == "__main__":
    unittest.main(argv=ARGV)
