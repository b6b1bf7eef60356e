"""The spiking cell in the real simulator: rest, the recovery's implicit step, spikes with their
resets, acetylcholine, incoming events, threads and the other integration methods."""

import sys
import unittest

import mechhost
from mechhost import h

ARGV = mechhost.load(sys.argv)
DT = 0.025


def a_olm(ach):
    return 0.023 * ach * ach - 0.022 * ach + 0.002


class CellCase(unittest.TestCase):
    def setUp(self):
        mechhost.reset_solver()
        h.ACH_QIFCELL = 1
        self.cells = []

    def tearDown(self):
        mechhost.reset_solver()
        h.ACH_QIFCELL = 1

    def cell(self, amp=0.0, **params):
        sec = mechhost.soma("cell%d" % len(self.cells))
        q = h.QIFCELL(sec(0.5))
        for k, v in params.items():
            setattr(q, k, v)
        stim = h.IClamp(sec(0.5))
        stim.delay, stim.dur, stim.amp = 5, 1e9, amp
        spikes = h.Vector()
        nc = h.NetCon(q, None)
        nc.record(spikes)
        entry = dict(sec=sec, q=q, stim=stim, nc=nc, spikes=spikes)
        self.cells.append(entry)
        return entry

    def simulate(self, tstop, v_init=-70, dt=DT):
        h.dt = dt
        h.finitialize(v_init)
        h.continuerun(tstop)


class Recovery(CellCase):
    def test_rest_is_a_fixed_point(self):
        # At v = vr_eff and u = 0 the current and u' vanish: nothing moves, whatever ACH does.
        for ach, vr_ach in [(1, 0), (0.5, 10), (2, 4)]:
            with self.subTest(ACH=ach, vrACH=vr_ach):
                h.ACH_QIFCELL = ach
                c = self.cell(vrACH=vr_ach, ACHshutdown=1)
                rest = -70 + vr_ach * (ach - 1)
                v = h.Vector().record(c["sec"](0.5)._ref_v)
                u = h.Vector().record(c["q"]._ref_u)
                self.simulate(50, v_init=rest)
                self.assertEqual(set(v), {rest})
                self.assertEqual(set(u), {0.0})
                self.assertEqual(c["q"].vv, 0)
                self.cells.clear()

    def test_implicit_recovery_step(self):
        # A huge capacitance holds v still, so u follows its backward Euler steps (or, in the
        # second-order method, a half backward step and a half forward step).
        cases = [  # (ACH, ACHshutdown, secondorder)
            (1, 0, 0), (1, 1, 0), (0.5, 1, 0), (2, 1, 0), (1, 1, 2), (0.5, 0, 2)]
        for ach, shutdown, second in cases:
            with self.subTest(ACH=ach, ACHshutdown=shutdown, secondorder=second):
                h.ACH_QIFCELL = ach
                c = self.cell(ACHshutdown=shutdown, uinit=0.01, a=0.2)
                c["sec"].cm = 1e9
                h.secondorder = second
                v = h.Vector().record(c["sec"](0.5)._ref_v)
                u = h.Vector().record(c["q"]._ref_u)
                self.simulate(20)
                q = c["q"]
                rate = q.a + a_olm(ach) * shutdown
                expected = q.uinit
                for k in range(1, len(u)):
                    drive = q.b * (v[k] - q.vr)
                    if second:
                        half = (expected + DT / 2 * rate * drive) / (1 + DT / 2 * rate)
                        expected = half + DT / 2 * rate * (drive - half)
                    else:
                        expected = (expected + DT * rate * drive) / (1 + DT * rate)
                    self.assertTrue(mechhost.close(u[k], expected, 1e-9), (k, u[k], expected))
                self.assertLess(u[len(u) - 1], 0.01 * 0.1)
                self.cells.clear()


class Spikes(CellCase):
    def spike_run(self, **params):
        c = self.cell(amp=0.3, d=0.01, **params)
        v = h.Vector().record(c["sec"](0.5)._ref_v)
        u = h.Vector().record(c["q"]._ref_u)
        t = h.Vector().record(h._ref_t)
        self.simulate(60, dt=0.005)
        return c, list(t), list(v), list(u)

    def test_spikes_reset_v_and_jump_u(self):
        cases = [  # (ACH, cACH, dACH, vrACH) -> reset c + cACH (ACH - 1), jump d + dACH (1 - ACH)
            (1, 0, 0, 0), (0, 5, 0, 0), (0.5, 5, 0.02, 4), (1, 7, 0.5, 3)]
        for ach, c_ach, d_ach, vr_ach in cases:
            with self.subTest(ACH=ach, cACH=c_ach, dACH=d_ach, vrACH=vr_ach):
                h.ACH_QIFCELL = ach
                c, t, v, u = self.spike_run(cACH=c_ach, dACH=d_ach, vrACH=vr_ach)
                q = c["q"]
                reset = q.c + c_ach * (ach - 1)
                jump = q.d + d_ach * (1 - ach)
                spikes = list(c["spikes"])
                self.assertGreaterEqual(len(spikes), 2)
                for ts in spikes:
                    # The step ending at the spike time crosses vpeak; the next one starts from the reset.
                    k = min(range(len(t)), key=lambda i: abs(t[i] - ts))
                    self.assertLess(v[k - 1], q.vpeak)
                    self.assertGreaterEqual(v[k], q.vpeak)
                    self.assertLess(abs(v[k + 1] - reset), 1.0)
                    self.assertAlmostEqual(u[k + 1] - u[k], jump, delta=2e-5)
                self.cells.clear()

    def test_incoming_events_change_nothing(self):
        runs = []
        for with_events in [False, True]:
            c = self.cell(amp=0.2)
            nc = h.NetCon(None, c["q"])
            nc.weight[0] = 5
            v = h.Vector().record(c["sec"](0.5)._ref_v)
            u = h.Vector().record(c["q"]._ref_u)
            h.dt = DT
            h.finitialize(-70)
            if with_events:
                for te in [3.1, 6.2, 9.3, 12.4]:
                    nc.event(te)
            h.continuerun(30)
            runs.append((list(v), list(u), list(c["spikes"])))
            del nc
            self.cells.clear()
        self.assertEqual(runs[0], runs[1])

    def test_staying_at_vpeak_is_no_spike(self):
        # An instance whose vpeak equals the clamped voltage: no upward crossing, no spike.
        c = self.cell(vpeak=-60)
        clamp = h.SEClamp(c["sec"](0.5))
        clamp.dur1, clamp.amp1, clamp.rs = 1e9, -60, 1e-9
        self.simulate(20, v_init=-60)
        self.assertEqual(len(c["spikes"]), 0)
        clamp.amp1 = -55  # one crossing after the clamp moves
        h.continuerun(40)
        self.assertEqual(len(c["spikes"]), 1)


class Integration(CellCase):
    def network(self):
        for i in range(4):
            self.cell(amp=0.25 + 0.05 * i, d=0.01)

    def spike_times(self, tstop=80, dt=DT):
        self.simulate(tstop, dt=dt)
        return [list(c["spikes"]) for c in self.cells]

    def test_two_threads_give_the_same_spikes(self):
        self.network()
        single = self.spike_times()
        pc = h.ParallelContext()
        pc.nthread(2)
        self.assertEqual(pc.nthread(), 2)
        double = self.spike_times()
        pc.nthread(1)
        self.assertTrue(all(len(s) >= 3 for s in single))
        self.assertEqual(single, double)

    def test_variable_step_and_second_order_stay_close(self):
        self.network()
        reference = self.spike_times(dt=0.001)
        cv = h.CVode()
        cv.active(1)
        cv.atol(1e-6)
        variable = self.spike_times()
        cv.active(0)
        h.secondorder = 2
        second = self.spike_times(dt=0.005)
        h.secondorder = 0
        for name, times, tol in [("variable step", variable, 0.05), ("second order", second, 0.1)]:
            for ref, got in zip(reference, times):
                with self.subTest(method=name):
                    ref = [x for x in ref if x < 60]
                    self.assertEqual(len(ref), len([x for x in got if x < 60]))
                    self.assertLess(max(abs(a - b) for a, b in zip(ref, got)), tol)


class Interpreter(CellCase):
    def test_interpreter_sees_the_main_threads_a_olm(self):
        for ach in [1, 0, 2]:
            with self.subTest(ACH=ach):
                h.ACH_QIFCELL = ach
                self.cell(amp=0.3)
                self.simulate(5)
                self.assertAlmostEqual(h.a_OLM_QIFCELL, a_olm(ach), places=12)
        # Also after the host has remade its threads.
        h.ParallelContext().nthread(2)
        h.ParallelContext().nthread(1)
        h.ACH_QIFCELL = 2
        self.simulate(5)
        self.assertAlmostEqual(h.a_OLM_QIFCELL, a_olm(2), places=12)


class Lifecycle(CellCase):
    def test_models_deleted_and_rebuilt_under_the_variable_step_solver(self):
        # Each round arms the cells' threshold watches, then drops the model (sections first, as
        # Python lets them go) and switches the solver off and on again, which re-evaluates every
        # armed watch. A watch left behind by a freed cell would be evaluated for it.
        for round_ in range(3):
            with self.subTest(round=round_):
                self.cells = []
                for i in range(2):
                    self.cell(amp=0.3 + 0.1 * i)
                cv = h.CVode()
                cv.active(1)
                cv.condition_order(2)
                self.simulate(30)
                self.assertTrue(all(len(c["spikes"]) > 0 for c in self.cells))
                mechhost.reset_solver()
                self.cells = []
        # A cell whose section was deleted outright keeps no watch either.
        c = self.cell(amp=0.3)
        h.CVode().active(1)
        h.CVode().condition_order(2)
        self.simulate(10)
        h.delete_section(sec=c["sec"])
        del c
        self.cells = []
        h.CVode().active(0)
        h.CVode().active(1)
        c = self.cell(amp=0.3)
        self.simulate(10)
        self.assertGreater(len(c["spikes"]), 0)


if __name__ == "__main__":
    unittest.main(argv=ARGV)
