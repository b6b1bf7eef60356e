"""The mechanism library inside the real simulator: registration, names, defaults, units, moving
an instance, and the host-level errors (events out of order, unset weight bounds)."""

import math
import sys
import unittest

import mechhost
from mechhost import h

ARGV = mechhost.load(sys.argv)

GABA_DEFAULTS = dict(zip(mechhost.GABA_PARAMETERS, [
    5, 5.31, 5000, 0.18, -75, 0.0017, 6, 0.09, 0.008, -75, 0.001, 0.18, 0.034, 4, 100, 120, 5e-5, 1.8172, 2,
    50, 0.0035, 0.0015, 0.024, 2.5, 0.01, 0.2, 0.4, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0]))
GLUT_DEFAULTS = dict(zip(mechhost.GLUT_PARAMETERS, [
    5, 10, 0.088, 0.0033, 0, 0.0017, 2.4, 0.58, 0.091, 0, 0.0017, 120, 5e-5, 1.8172, 2, 50, 0.015, 0.024, 2.5,
    0.01, 0.2, 0.4, 3, 0.8, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0]))
CELL_DEFAULTS = {"k": 0.0011, "a": 0.01, "b": 0.0002, "c": -65, "d": 0.001, "vpeak": 30, "vv": 0, "vr": -70,
                 "vt": -45, "dACH": 0, "cACH": 0, "vrACH": 0, "bACH": 1.25, "ACHshutdown": 0, "uinit": 0}


class Registration(unittest.TestCase):
    def setUp(self):
        mechhost.reset_solver()
        self.sec = mechhost.soma()

    def test_mechanisms_are_point_processes_of_the_host(self):
        for name in ["inter2pyr", "glutplast", "QIFCELL"]:
            with self.subTest(name=name):
                self.assertTrue(hasattr(h, name))
                pp = getattr(h, name)(self.sec(0.5))
                self.assertEqual(pp.has_loc(), 1.0)
                self.assertAlmostEqual(pp.get_loc(), 0.5)
                h.pop_section()

    def test_parameter_defaults(self):
        for name, table in [("inter2pyr", GABA_DEFAULTS), ("glutplast", GLUT_DEFAULTS),
                            ("QIFCELL", CELL_DEFAULTS)]:
            pp = getattr(h, name)(self.sec(0.5))
            for param, value in table.items():
                with self.subTest(mechanism=name, parameter=param):
                    self.assertEqual(getattr(pp, param), value)

    def test_global_scalars(self):
        cases = [("gbar_Ca_inter2pyr", 0.018), ("ACH_inter2pyr", 1), ("LearningShutDown_inter2pyr", 1),
                 ("ACH_glutplast", 1), ("DA_glutplast", 1), ("LearningShutDown_glutplast", 1),
                 ("ACH_QIFCELL", 1)]
        for name, value in cases:
            with self.subTest(name=name):
                self.assertEqual(getattr(h, name), value)
        # Its value follows the runs (see the cell's tests).
        self.assertTrue(math.isfinite(h.a_OLM_QIFCELL))

    def test_variables_named_as_the_host_shows_them(self):
        cases = [("inter2pyr", ["i_gabab", "rr_gabab", "W_gabaa", "ICa", "iCatotal", "Wmax", "Wmin", "maxChange",
                                "normW", "scaleW", "pregid", "postgid", "F", "D1", "D2", "r_gabab", "s_gabab",
                                "r_gabaa", "Capoolcon"]),
                 ("glutplast", ["i_nmda", "on_nmda", "W_ampa", "calcium", "F", "D2", "r_nmda", "r_ampa",
                                "Capoolcon"]),
                 ("QIFCELL", ["u"])]
        for mech, names in cases:
            pp = getattr(h, mech)(self.sec(0.5))
            for n in names:
                with self.subTest(mechanism=mech, name=n):
                    self.assertTrue(math.isfinite(getattr(pp, n)))
        with self.assertRaises(Exception):
            h.inter2pyr(self.sec(0.5)).tpulse  # hidden variables stay hidden

    def test_units(self):
        cases = [("gbar_Ca_inter2pyr", "uS"), ("inter2pyr.Cdur_gabaa", "ms"), ("inter2pyr.AlphaTmax_gabab", "/ms"),
                 ("inter2pyr.Cainf", "mM"), ("inter2pyr.pooldiam", "micrometer"), ("inter2pyr.threshold2", "uM"),
                 ("inter2pyr.f", "1"), ("inter2pyr.ICa", "mA"), ("inter2pyr.i_gabaa", "nA"),
                 ("glutplast.Erev_nmda", "mV"), ("glutplast.g_ampa", "uS"), ("glutplast.iCatotal", "mA"),
                 ("glutplast.tauD2", "ms"), ("QIFCELL.k", "nA/mV2"), ("QIFCELL.a", "1/ms"), ("QIFCELL.uinit", "nA"),
                 ("QIFCELL.vrACH", "mV")]
        for name, unit in cases:
            with self.subTest(name=name):
                self.assertEqual(h.units(name), unit)

    def test_moving_an_instance_keeps_its_values(self):
        other = mechhost.soma("other")
        other.nseg = 5
        for mech, param in [("inter2pyr", "initW"), ("glutplast", "gbar_nmda"), ("QIFCELL", "vpeak")]:
            with self.subTest(mechanism=mech):
                pp = getattr(h, mech)(self.sec(0.5))
                setattr(pp, param, 7.25)
                pp.loc(other(0.3))
                self.assertAlmostEqual(pp.get_loc(), 0.3)
                h.pop_section()
                self.assertEqual(getattr(pp, param), 7.25)


class HostErrors(unittest.TestCase):
    def setUp(self):
        mechhost.reset_solver()
        self.sec = mechhost.soma()

    def synapse(self, mech):
        syn = getattr(h, mech)(self.sec(0.5))
        syn.Wmax, syn.Wmin = 10, 0
        return syn

    def test_event_out_of_order_stops_the_run(self):
        for mech in ["inter2pyr", "glutplast", "QIFCELL"]:
            with self.subTest(mechanism=mech):
                target = self.synapse(mech) if mech != "QIFCELL" else h.QIFCELL(self.sec(0.5))
                nc = h.NetCon(None, target)
                mechhost.run_fixed(6, events=[(nc, 5)])
                h.t = 3  # time set back without initialising: the next event lies before the last
                nc.event(4)
                with mechhost.captured_stderr() as err, self.assertRaises(RuntimeError):
                    while h.t < 6:
                        h.fadvance()
                self.assertIn(
                    ":Event arrived out of order. Must call ParallelContext.set_maxstep AFTER assigning "
                    "minimum NetCon.delay", err["text"])
                self.assertIn(mech + "[", err["text"])
                del nc, target

    def test_events_at_the_same_time_are_accepted(self):
        syn = self.synapse("glutplast")
        syn.f, syn.tauF = 2, 1e9
        nc = h.NetCon(None, syn)
        mechhost.run_fixed(7, events=[(nc, 5.00625), (nc, 5.00625)])
        self.assertEqual(syn.F, 4)  # both events were taken

    def test_weight_bounds_must_be_set_before_initialisation(self):
        for mech in ["inter2pyr", "glutplast"]:
            for wmax, wmin in [(0, 0), (1, 2), (float("nan"), 0)]:
                with self.subTest(mechanism=mech, Wmax=wmax, Wmin=wmin):
                    syn = getattr(h, mech)(self.sec(0.5))
                    syn.Wmax, syn.Wmin = wmax, wmin
                    with mechhost.captured_stderr() as err, self.assertRaises(RuntimeError):
                        h.finitialize(-65)
                    self.assertIn(mech + "[", err["text"])
                    self.assertIn("Wmax must be set above Wmin before initialisation", err["text"])
                    syn.Wmax, syn.Wmin = 10, 0
                    h.finitialize(-65)
                    self.assertEqual(self.sec(0.5).v, -65)
                    del syn

    def test_functions_of_an_instance_without_a_section(self):
        del self.sec
        for mech, call in [("inter2pyr", lambda s: s.eta(3e-4)), ("glutplast", lambda s: s.sfunc(-20))]:
            with self.subTest(mechanism=mech):
                syn = getattr(h, mech)()  # no section exists: the instance has no location
                self.assertEqual(syn.has_loc(), 0)
                self.assertTrue(math.isfinite(call(syn)))


if __name__ == "__main__":
    unittest.main(argv=ARGV)
