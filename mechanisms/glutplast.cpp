// Mechanism glutplast: the pyramidal-to-pyramidal excitatory synapse (NMDA with its voltage-dependent
// block; AMPA), with short-term plasticity, a calcium pool fed through the NMDA receptor and a
// calcium-dependent long-term rule on the AMPA weight.
#include "MechanismFrame.h"
#include "PlasticityRules.h"

extern "C" {
ARBOLYX_MECH_VISIBLE double ACH_glutplast = 1.;
ARBOLYX_MECH_VISIBLE double DA_glutplast = 1.;
ARBOLYX_MECH_VISIBLE double LearningShutDown_glutplast = 1.;
}

ARBOLYX_MECH_EXPORT double sfunc_glutplast(double* p, Datum* ppvar, Datum* thread, NrnThread* nt, double v);
ARBOLYX_MECH_EXPORT double eta_glutplast(double* p, Datum* ppvar, Datum* thread, NrnThread* nt, double ca);
ARBOLYX_MECH_EXPORT double omega_glutplast(double* p, Datum* ppvar, Datum* thread, NrnThread* nt, double ca,
                                           double th1, double th2);
ARBOLYX_MECH_EXPORT void _glutplast_reg();

namespace {

namespace ix {
// The order is a contract: parameters follow the rows of SetDefaults and the names in
// mechanismNames, and the three Dr_ slots follow the order of their states. Hidden entries,
// derivatives and the last three slots have no name in that table.
enum : int {
    // PARAMETERs
    initW, Cdur_nmda, AlphaTmax_nmda, Beta_nmda, Erev_nmda, gbar_nmda, Cdur_ampa, AlphaTmax_ampa, Beta_ampa,
    Erev_ampa, gbar_ampa, ECa, Cainf, pooldiam, z, tauCa, P0, fCa, lambda1, lambda2, threshold1, threshold2,
    fmax, fmin, facfactor, f, tauF, d1, tauD1, d2, tauD2, aACH, bACH, wACH, aDA, bDA, wDA,
    // ASSIGNED
    i_nmda, g_nmda, on_nmda, W_nmda, i_ampa, g_ampa, on_ampa, W_ampa, ICa, iCatotal, Wmax, Wmin, maxChange,
    normW, scaleW, pregid, postgid, calcium, F, D1, D2,
    // STATEs
    r_nmda, r_ampa, Capoolcon,
    // hidden
    tpulse, volfac, dWstep, tprev, lastLearnTime,
    // derivatives
    Dr_nmda, Dr_ampa, DCapoolcon,
    v, g, tsav,
    Count
};
}
// These asserts pin where each group starts, so an inserted or dropped entry stops the build.
// Swapping two entries inside a group still compiles, so check the name table and the defaults by
// hand.
static_assert(ix::i_nmda == 37 && ix::r_nmda == 58 && ix::tpulse == 61 && ix::Dr_nmda == 66 && ix::v == 69 &&
              ix::Count == 72);

// The facilitation never grows past this factor.
constexpr double FacilitationCap = 30.;

// Each nullptr closes a group: parameters, assigned values, states, then an empty last group.
// Entry 1 is also the key by which registration looks up the mechanism type.
const char* mechanismNames[] = {mechframe::TranslatorVersion, "glutplast",
    "initW", "Cdur_nmda", "AlphaTmax_nmda", "Beta_nmda", "Erev_nmda", "gbar_nmda", "Cdur_ampa",
    "AlphaTmax_ampa", "Beta_ampa", "Erev_ampa", "gbar_ampa", "ECa", "Cainf", "pooldiam", "z", "tauCa", "P0",
    "fCa", "lambda1", "lambda2", "threshold1", "threshold2", "fmax", "fmin", "facfactor", "f", "tauF", "d1",
    "tauD1", "d2", "tauD2", "aACH", "bACH", "wACH", "aDA", "bDA", "wDA", nullptr,
    "i_nmda", "g_nmda", "on_nmda", "W_nmda", "i_ampa", "g_ampa", "on_ampa", "W_ampa", "ICa", "iCatotal",
    "Wmax", "Wmin", "maxChange", "normW", "scaleW", "pregid", "postgid", "calcium", "F", "D1", "D2", nullptr,
    "r_nmda", "r_ampa", "Capoolcon", nullptr,
    nullptr};

void SetDefaults(double* p)
{
    // Values are matched to parameters by position alone. With bACH and bDA at 0 and aDA at 1, the
    // AMPA current starts out independent of ACH and DA. Wmax and Wmin lie outside this range and
    // get no value here.
    static constexpr double defaults[] = {5, 10, 0.088, 0.0033, 0, 0.0017, 2.4, 0.58, 0.091, 0, 0.0017, 120, 5e-5,
        1.8172, 2, 50, 0.015, 0.024, 2.5, 0.01, 0.2, 0.4, 3, 0.8, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0};
    static_assert(sizeof(defaults) / sizeof(defaults[0]) == 37);
    for (int i = 0; i < 37; ++i)
        p[i] = defaults[i];
}

// Units strings live in writable storage: the host's table holds them as char*.
char uS[] = "uS", ms[] = "ms", perMs[] = "/ms", mV[] = "mV", mM[] = "mM", um[] = "micrometer", uM[] = "uM",
     one[] = "1", nA[] = "nA", mA[] = "mA";

HocParmUnits unitsTable[] = {{"Cdur_nmda", ms}, {"AlphaTmax_nmda", perMs}, {"Beta_nmda", perMs},
    {"Erev_nmda", mV}, {"gbar_nmda", uS}, {"Cdur_ampa", ms}, {"AlphaTmax_ampa", perMs}, {"Beta_ampa", perMs},
    {"Erev_ampa", mV}, {"gbar_ampa", uS}, {"Cainf", mM}, {"pooldiam", um}, {"tauCa", ms}, {"threshold1", uM},
    {"threshold2", uM}, {"f", one}, {"tauF", ms}, {"d1", one}, {"tauD1", ms}, {"d2", one}, {"tauD2", ms},
    {"i_nmda", nA}, {"g_nmda", uS}, {"i_ampa", nA}, {"g_ampa", uS}, {"ICa", mA}, {"iCatotal", mA},
    {nullptr, nullptr}};

HocParmLimits limitsTable[] = {{"d2", {0, 1}}, {"d1", {0, 1}}, {"f", {0, 1e9}}, {"tauD2", {1e-9, 1e9}},
    {"tauD1", {1e-9, 1e9}}, {"tauF", {1e-9, 1e9}}, {nullptr, {0, 0}}};

HocStateTolerance stateTolerances[] = {{nullptr, 0}};

// One value of each serves all synapses. They are read afresh whenever currents or weights are
// computed, so a change takes effect without re-initialising.
DoubScal globalScalars[] = {{"ACH_glutplast", &ACH_glutplast}, {"DA_glutplast", &DA_glutplast},
    {"LearningShutDown_glutplast", &LearningShutDown_glutplast}, {nullptr, nullptr}};
DoubVec globalVectors[] = {{nullptr, nullptr, 0}};
VoidFunc globalFunctions[] = {{nullptr, nullptr}};

Prop* setdataProp = nullptr;

struct Glut {
    static constexpr int VIndex = ix::v, GIndex = ix::g, LastEventIndex = ix::tsav;
    // The slot number must agree with the "cvodeieq" registration below and stay under the 3
    // pointer slots that Alloc requests.
    static constexpr int CvodeIeqSlot = 2, StateCount = 3;
    static inline int StateList[StateCount];
    static inline int DerivativeList[StateCount];
    static inline Symbol** AbsTolList = nullptr;
    static inline int PointType = 0;
    static inline int MechType = 0;

    // The synapses keep no per-thread data.
    static Datum* ThreadData(NrnThread*, Memb_list*) { return nullptr; }

    // The voltage argument is ignored: the result is the sum that Currents last stored, so it
    // changes only after Initial, Advance or Statements has run. ICa is left out because it only
    // feeds the calcium pool.
    static double MembraneCurrent(double* p, Datum*, Datum*, NrnThread*, double)
    {
        return p[ix::i_nmda] + p[ix::i_ampa];
    }

    // Works from the stored v, the gating states and the weights. g_nmda has to be set first,
    // since both i_nmda and ICa are built on it.
    static void Currents(double* p)
    {
        const double v = p[ix::v];
        const double block = sfunc_glutplast(p, nullptr, nullptr, nullptr, v);
        p[ix::g_nmda] = p[ix::gbar_nmda] * p[ix::r_nmda] * p[ix::facfactor];
        p[ix::i_nmda] = block * p[ix::g_nmda] * p[ix::W_nmda] * (v - p[ix::Erev_nmda]);
        p[ix::g_ampa] = p[ix::gbar_ampa] * p[ix::r_ampa] * p[ix::facfactor];
        // Modulation is relative to a level of 1, where the ACH factor is exactly 1 and the DA
        // factor is aDA. For example, bACH = 0.5 with ACH at 1.4 scales the current by 1.2.
        p[ix::i_ampa] = p[ix::g_ampa] * p[ix::W_ampa] * (v - p[ix::Erev_ampa]) *
                        (1. + p[ix::bACH] * (ACH_glutplast - 1.)) * (p[ix::aDA] + p[ix::bDA] * (DA_glutplast - 1.));
        // The calcium share uses the blocked NMDA conductance but not W_nmda. At v = -60 and ECa =
        // 120 the driving force is -180, so an open channel gives a negative, inward ICa.
        p[ix::ICa] = block * p[ix::P0] * p[ix::g_nmda] * (v - p[ix::ECa]);
    }

    static void WeightRule(double* p, double step)
    {
        const plasticity::WeightRuleInput in{p[ix::Capoolcon], p[ix::lambda1], p[ix::lambda2], p[ix::threshold1],
            p[ix::threshold2], p[ix::maxChange], p[ix::Wmin], p[ix::Wmax], p[ix::wACH], ACH_glutplast,
            LearningShutDown_glutplast, step};
        const auto out = plasticity::ApplyWeightRule(p[ix::W_ampa], in);
        p[ix::dWstep] = out.dWstep;
        p[ix::normW] = out.normW;
        p[ix::scaleW] = out.scaleW;
    }

    // Both receptors are timed from the same tpulse but with their own durations, by default 10 ms
    // for NMDA and 2.4 ms for AMPA. Call it before using the on_ flags, which set the opening
    // rates.
    static void Release(double* p, double t)
    {
        plasticity::UpdateRelease(p[ix::on_nmda], t, p[ix::tpulse], p[ix::Cdur_nmda]);
        plasticity::UpdateRelease(p[ix::on_ampa], t, p[ix::tpulse], p[ix::Cdur_ampa]);
    }

    static double CalciumInflow(const double* p)
    {
        // The minus sign turns inward, negative ICa into a positive rise of the pool.
        return -p[ix::fCa] * p[ix::volfac] * p[ix::ICa];
    }

    static void Initial(double* p, Datum* ppvar, Datum*, NrnThread* nt)
    {
        // The bounds are only read here, so they must be set before initialisation; maxChange
        // below depends on them.
        plasticity::CheckWeightBounds(ppvar, p[ix::Wmax], p[ix::Wmin]);
        p[ix::W_nmda] = p[ix::initW];
        p[ix::W_ampa] = p[ix::initW];
        p[ix::on_nmda] = 0;
        p[ix::on_ampa] = 0;
        p[ix::r_nmda] = 0;
        p[ix::r_ampa] = 0;
        // With r_nmda at 0 there is no calcium current, so starting at Cainf puts the pool at rest
        // and its derivative is zero.
        p[ix::Capoolcon] = p[ix::Cainf];
        p[ix::F] = p[ix::D1] = p[ix::D2] = 1;
        p[ix::tpulse] = -1;
        // Places the previous event so far in the past that any decay over the interval to the
        // first real one is complete.
        p[ix::tprev] = -1e30;
        p[ix::dWstep] = 0;
        // A tenth of the weight range: bounds of 2 and 10 give 0.8. Like volfac below, it is
        // computed only here, so later changes to the bounds or pool geometry need a new
        // initialisation.
        p[ix::maxChange] = (p[ix::Wmax] - p[ix::Wmin]) / 10;
        p[ix::volfac] = plasticity::VolumeFactor(p[ix::pooldiam], p[ix::z]);
        p[ix::lastLearnTime] = nt->_t;
        // Currents of the initial state, so a new run never starts with the last run's current.
        Currents(p);
    }

    // The fixed-step path. Release must come first to set the opening rates, and the pool comes
    // last because its inflow needs the ICa that Currents has just computed.
    static void Advance(double* p, Datum*, Datum*, NrnThread* nt)
    {
        const double t = nt->_t, dt = nt->_dt;
        using plasticity::ExponentialStep;
        Release(p, t);
        const double alphaN = p[ix::AlphaTmax_nmda] * p[ix::on_nmda];
        // Solves r' = alpha (1 - r) - beta r, rewritten as source alpha and total rate alpha +
        // beta. While on, the default NMDA gate heads for 0.088 / 0.0913, about 0.96; when off,
        // alpha is 0 and only the slow Beta decay remains.
        p[ix::r_nmda] = ExponentialStep(p[ix::r_nmda], alphaN, alphaN + p[ix::Beta_nmda], dt);
        const double alphaA = p[ix::AlphaTmax_ampa] * p[ix::on_ampa];
        p[ix::r_ampa] = ExponentialStep(p[ix::r_ampa], alphaA, alphaA + p[ix::Beta_ampa], dt);
        // The rule sees the calcium left by the previous step, since Capoolcon has not been
        // advanced yet.
        WeightRule(p, dt);
        p[ix::lastLearnTime] = t;
        Currents(p);
        // ICa is held fixed over the step. Without inflow the source divided by the rate is Cainf,
        // so the pool relaxes to its resting level with time constant tauCa.
        p[ix::Capoolcon] = ExponentialStep(p[ix::Capoolcon], CalciumInflow(p) + p[ix::Cainf] / p[ix::tauCa],
                                           1. / p[ix::tauCa], dt);
    }

    // The derivative block's statements other than the derivatives themselves.
    static void Statements(double* p, NrnThread* nt)
    {
        Release(p, nt->_t);
        // Both Derivatives and SolveDerivatives come through here, possibly several times per
        // solver step. The time check keeps the weight rule from running on each of those calls.
        if (plasticity::VariableStepLearningDue(nt->_t, p[ix::lastLearnTime]))
            WeightRule(p, nt->_dt);
        Currents(p);
    }

    static void Derivatives(double* p, Datum*, Datum*, NrnThread* nt)
    {
        Statements(p, nt);
        // The same gating equation that Advance integrates, given as a slope for the variable-step
        // solver. It needs the on_ flags that Statements has just refreshed.
        p[ix::Dr_nmda] = p[ix::AlphaTmax_nmda] * p[ix::on_nmda] * (1. - p[ix::r_nmda]) -
                         p[ix::Beta_nmda] * p[ix::r_nmda];
        p[ix::Dr_ampa] = p[ix::AlphaTmax_ampa] * p[ix::on_ampa] * (1. - p[ix::r_ampa]) -
                         p[ix::Beta_ampa] * p[ix::r_ampa];
        p[ix::DCapoolcon] = CalciumInflow(p) + (p[ix::Cainf] - p[ix::Capoolcon]) / p[ix::tauCa];
    }

    // The host has put the right-hand side of its linear solve into the derivative slots: the
    // block's other statements run again, and each derivative is divided by its own diagonal.
    static void SolveDerivatives(double* p, Datum*, Datum*, NrnThread* nt)
    {
        Statements(p, nt);
        const double dt = nt->_dt;
        // The divisor is 1 minus dt times the slope's own derivative. With the NMDA gate on and dt
        // = 0.1 it is 1 + 0.0913 * 0.1 = 1.00913. The pool's dependence on r_nmda through ICa is
        // not included.
        p[ix::Dr_nmda] /= 1. + (p[ix::Beta_nmda] + p[ix::AlphaTmax_nmda] * p[ix::on_nmda]) * dt;
        p[ix::Dr_ampa] /= 1. + (p[ix::Beta_ampa] + p[ix::AlphaTmax_ampa] * p[ix::on_ampa]) * dt;
        p[ix::DCapoolcon] /= 1. + dt / p[ix::tauCa];
    }

    // The event's weight argument is ignored. Nothing opens here: the gates respond when Release
    // next compares the time with tpulse, and an event during a pulse moves its start to the new
    // time.
    static void OnEvent(Point_process*, double* p, Datum*, NrnThread* nt, double)
    {
        const double t = nt->_t;
        p[ix::tpulse] = t;
        // facfactor multiplies both conductances in Currents, so short-term plasticity scales NMDA
        // and AMPA alike, from the next evaluation of the currents onwards.
        plasticity::ShortTermEvent({p[ix::F], p[ix::D1], p[ix::D2], p[ix::tprev], p[ix::facfactor]},
                                   {p[ix::f], p[ix::tauF], p[ix::d1], p[ix::tauD1], p[ix::d2], p[ix::tauD2]}, t,
                                   FacilitationCap);
    }
};

void Alloc(Prop* prop) { mechframe::Allocate<ix::Count, 3>(prop, Glut::MechType, SetDefaults); }
void Setdata(Prop* prop) { setdataProp = prop; }
void DestroyPoint(void* vptr) { destroy_point_process(vptr); }

double HocEta(void* vptr)
{
    double* p;
    Datum* ppvar;
    NrnThread* nt;
    plasticity::InstanceVectors(vptr, p, ppvar, nt);
    return eta_glutplast(p, ppvar, nullptr, nt, mechframe::Argument(1));
}

double HocOmega(void* vptr)
{
    double* p;
    Datum* ppvar;
    NrnThread* nt;
    plasticity::InstanceVectors(vptr, p, ppvar, nt);
    const double ca = mechframe::Argument(1), th1 = mechframe::Argument(2), th2 = mechframe::Argument(3);
    return omega_glutplast(p, ppvar, nullptr, nt, ca, th1, th2);
}

double HocSfunc(void* vptr)
{
    double* p;
    Datum* ppvar;
    NrnThread* nt;
    plasticity::InstanceVectors(vptr, p, ppvar, nt);
    return sfunc_glutplast(p, ppvar, nullptr, nt, mechframe::Argument(1));
}

Member_func memberFunctions[] = {{"loc", mechframe::MemberLoc<Glut>}, {"has_loc", mechframe::MemberHasLoc},
    {"get_loc", mechframe::MemberGetLoc}, {"eta", HocEta}, {"omega", HocOmega}, {"sfunc", HocSfunc},
    {nullptr, nullptr}};

bool listsFilled = false;

} // namespace

// The fraction of NMDA channels left unblocked, rising with voltage: about 0.08 at -60 mV, one
// half near -18.5 mV and 0.75 at 0 mV.
double sfunc_glutplast(double*, Datum*, Datum*, NrnThread*, double v) { return 1. / (1. + 0.33 * hoc_Exp(-0.06 * v)); }

double eta_glutplast(double*, Datum*, Datum*, NrnThread*, double ca) { return plasticity::Eta(ca); }

double omega_glutplast(double*, Datum*, Datum*, NrnThread*, double ca, double th1, double th2)
{
    return plasticity::Omega(ca, th1, th2);
}

void _glutplast_reg()
{
    if (!listsFilled) {
        listsFilled = true;
        for (int i = 0; i < Glut::StateCount; ++i) {
            // Relies on the states, and likewise their derivatives, being consecutive in ix and in
            // the same order, so that entry i of both lists refers to one variable.
            Glut::StateList[i] = ix::r_nmda + i;
            Glut::DerivativeList[i] = ix::Dr_nmda + i;
        }
    }
    Glut::PointType = point_register_mech(mechanismNames, Alloc, mechframe::Current<Glut>,
                                          mechframe::Jacobian<Glut>, mechframe::State<Glut>,
                                          mechframe::Initialise<Glut>, -1, 1, mechframe::CreatePoint<Glut>,
                                          DestroyPoint, memberFunctions);
    // The type exists only after point_register_mech, and every registration below is keyed by it,
    // as is Alloc when instances are created.
    Glut::MechType = nrn_get_mechtype(mechanismNames[1]);
    _nrn_setdata_reg(Glut::MechType, Setdata);
    // Both sizes must match those Alloc uses, and each of the 3 pointer slots gets its meaning
    // below.
    hoc_register_prop_size(Glut::MechType, ix::Count, 3);
    hoc_register_dparam_semantics(Glut::MechType, 0, "area");
    hoc_register_dparam_semantics(Glut::MechType, 1, "pntproc");
    hoc_register_dparam_semantics(Glut::MechType, 2, "cvodeieq");
    hoc_register_cvode(Glut::MechType, mechframe::OdeCount<Glut>, mechframe::OdeMap<Glut>,
                       mechframe::OdeSpec<Glut>, mechframe::OdeMatsol<Glut>);
    hoc_register_tolerance(Glut::MechType, stateTolerances, &Glut::AbsTolList);
    pnt_receive[Glut::MechType] = mechframe::Receive<Glut>;
    pnt_receive_size[Glut::MechType] = 1;
    hoc_register_var(globalScalars, globalVectors, globalFunctions);
    ivoc_help("help ?1 glutplast mechanisms/glutplast.cpp\n");
    hoc_register_limits(Glut::MechType, limitsTable);
    hoc_register_units(Glut::MechType, unitsTable);
}
