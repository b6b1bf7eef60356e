// Mechanism inter2pyr: the interneuron-to-pyramidal inhibitory synapse (GABA-B through release, a
// second-messenger stage and a Hill function; GABA-A), with short-term plasticity, a calcium pool
// and a calcium-dependent long-term rule on the GABA-A weight.
#include "MechanismFrame.h"
#include "PlasticityRules.h"

extern "C" {
// These three scalars are shared by all instances, and the code reads them afresh at each use. ACH
// at 1 is neutral, since it enters as ACH - 1. LearningShutDown multiplies the weight step, so 0
// stops the learning and 1 leaves it at full size.
ARBOLYX_MECH_VISIBLE double gbar_Ca_inter2pyr = 0.018;
ARBOLYX_MECH_VISIBLE double ACH_inter2pyr = 1.;
ARBOLYX_MECH_VISIBLE double LearningShutDown_inter2pyr = 1.;
}

ARBOLYX_MECH_EXPORT double eta_inter2pyr(double* p, Datum* ppvar, Datum* thread, NrnThread* nt, double ca);
ARBOLYX_MECH_EXPORT double omega_inter2pyr(double* p, Datum* ppvar, Datum* thread, NrnThread* nt, double ca,
                                           double th1, double th2);
ARBOLYX_MECH_EXPORT double VDCCm_inter2pyr(double* p, Datum* ppvar, Datum* thread, NrnThread* nt, double v);
ARBOLYX_MECH_EXPORT void _gabaplast_reg();

namespace {

namespace ix {
// Positions in the instance's vector of doubles. The first three groups must keep the order of
// mechanismNames, and SetDefaults fills the parameters by position. The states and their
// derivatives must each stay consecutive and in the same order, because registration pairs them by
// counting up from r_gabab and Dr_gabab.
enum : int {
    // PARAMETERs
    initW, Cdur_gabaa, AlphaTmax_gabaa, Beta_gabaa, Erev_gabaa, gbar_gabaa, Cdur_gabab, AlphaTmax_gabab,
    Beta_gabab, Erev_gabab, gbar_gabab, K3_gabab, K4_gabab, n_gabab, Kd_gabab, ECa, Cainf, pooldiam, z,
    tauCa, P0a, P0b, fCa, lambda1, lambda2, threshold1, threshold2, facfactor, f, tauF, d1, tauD1, d2,
    tauD2, aACH, bACH, wACH, aDA, bDA, wDA,
    // ASSIGNED
    i_gabab, g_gabab, on_gabab, W_gabab, rr_gabab, i_gabaa, g_gabaa, on_gabaa, W_gabaa, ICa, iCatotal,
    Wmax, Wmin, maxChange, normW, scaleW, pregid, postgid, F, D1, D2,
    // STATEs
    r_gabab, s_gabab, r_gabaa, Capoolcon,
    // hidden
    tpulse, volfac, dWstep, tprev, lastLearnTime,
    // derivatives
    Dr_gabab, Ds_gabab, Dr_gabaa, DCapoolcon,
    v, g, tsav,
    Count
};
}
// Catches an entry added to or removed from a group, but not two entries swapped within one.
static_assert(ix::i_gabab == 40 && ix::r_gabab == 61 && ix::tpulse == 65 && ix::Dr_gabab == 70 &&
              ix::v == 74 && ix::Count == 77);

// The null entries end the groups: parameters, assigned values, states, and an empty last group.
// The hidden slots, the derivatives and v, g and tsav have no name here.
const char* mechanismNames[] = {mechframe::TranslatorVersion, "inter2pyr",
    "initW", "Cdur_gabaa", "AlphaTmax_gabaa", "Beta_gabaa", "Erev_gabaa", "gbar_gabaa", "Cdur_gabab",
    "AlphaTmax_gabab", "Beta_gabab", "Erev_gabab", "gbar_gabab", "K3_gabab", "K4_gabab", "n_gabab", "Kd_gabab",
    "ECa", "Cainf", "pooldiam", "z", "tauCa", "P0a", "P0b", "fCa", "lambda1", "lambda2", "threshold1",
    "threshold2", "facfactor", "f", "tauF", "d1", "tauD1", "d2", "tauD2", "aACH", "bACH", "wACH", "aDA",
    "bDA", "wDA", nullptr,
    "i_gabab", "g_gabab", "on_gabab", "W_gabab", "rr_gabab", "i_gabaa", "g_gabaa", "on_gabaa", "W_gabaa",
    "ICa", "iCatotal", "Wmax", "Wmin", "maxChange", "normW", "scaleW", "pregid", "postgid", "F", "D1", "D2",
    nullptr,
    "r_gabab", "s_gabab", "r_gabaa", "Capoolcon", nullptr,
    nullptr};

// Covers slots 0 to 39, the parameters. Wmax and Wmin lie beyond them and get no default here, yet
// Initial insists that Wmax is above Wmin. With f, d1 and d2 at 1, events cause no facilitation or
// depression until these are changed.
void SetDefaults(double* p)
{
    static constexpr double defaults[] = {5, 5.31, 5000, 0.18, -75, 0.0017, 6, 0.09, 0.008, -75, 0.001, 0.18,
        0.034, 4, 100, 120, 5e-5, 1.8172, 2, 50, 0.0035, 0.0015, 0.024, 2.5, 0.01, 0.2, 0.4, 1, 1, 1, 1, 1, 1, 1,
        1, 0, 0, 1, 0, 0};
    static_assert(sizeof(defaults) / sizeof(defaults[0]) == 40);
    for (int i = 0; i < 40; ++i)
        p[i] = defaults[i];
}

// Units strings live in writable storage: the host's table holds them as char*.
char uS[] = "uS", ms[] = "ms", perMs[] = "/ms", mV[] = "mV", mM[] = "mM", um[] = "micrometer", uM[] = "uM",
     one[] = "1", nA[] = "nA", mA[] = "mA";

HocParmUnits unitsTable[] = {{"gbar_Ca_inter2pyr", uS}, {"Cdur_gabaa", ms}, {"AlphaTmax_gabaa", perMs},
    {"Beta_gabaa", perMs}, {"Erev_gabaa", mV}, {"gbar_gabaa", uS}, {"Cdur_gabab", ms}, {"AlphaTmax_gabab", perMs},
    {"Beta_gabab", perMs}, {"Erev_gabab", mV}, {"gbar_gabab", uS}, {"K3_gabab", perMs}, {"K4_gabab", perMs},
    {"Cainf", mM}, {"pooldiam", um}, {"tauCa", ms}, {"threshold1", uM}, {"threshold2", uM}, {"f", one},
    {"tauF", ms}, {"d1", one}, {"tauD1", ms}, {"d2", one}, {"tauD2", ms}, {"i_gabab", nA}, {"g_gabab", uS},
    {"i_gabaa", nA}, {"g_gabaa", uS}, {"ICa", mA}, {"iCatotal", mA}, {nullptr, nullptr}};

// The time constants start at 1e-9 rather than 0 because ShortTermEvent divides by them.
HocParmLimits limitsTable[] = {{"d2", {0, 1}}, {"d1", {0, 1}}, {"f", {0, 1e9}}, {"tauD2", {1e-9, 1e9}},
    {"tauD1", {1e-9, 1e9}}, {"tauF", {1e-9, 1e9}}, {nullptr, {0, 0}}};

HocStateTolerance stateTolerances[] = {{nullptr, 0}};

DoubScal globalScalars[] = {{"gbar_Ca_inter2pyr", &gbar_Ca_inter2pyr}, {"ACH_inter2pyr", &ACH_inter2pyr},
    {"LearningShutDown_inter2pyr", &LearningShutDown_inter2pyr}, {nullptr, nullptr}};
DoubVec globalVectors[] = {{nullptr, nullptr, 0}};
VoidFunc globalFunctions[] = {{nullptr, nullptr}};

Prop* setdataProp = nullptr;

// The model that the frame's templates are instantiated with. State leads to Advance (fixed step),
// OdeSpec to Derivatives and OdeMatsol to SolveDerivatives (variable step), and Receive to
// OnEvent. All instance data lives in p; the static members describe the mechanism as a whole.
struct Gaba {
    static constexpr int VIndex = ix::v, GIndex = ix::g, LastEventIndex = ix::tsav;
    static constexpr int CvodeIeqSlot = 2, StateCount = 4;
    static inline int StateList[StateCount];
    static inline int DerivativeList[StateCount];
    static inline Symbol** AbsTolList = nullptr;
    static inline int PointType = 0;
    static inline int MechType = 0;

    // The synapses keep no per-thread data.
    static Datum* ThreadData(NrnThread*, Memb_list*) { return nullptr; }

    // Returns the currents stored by the last call of Currents and ignores the voltage argument.
    // Both evaluations in the frame's Current therefore agree, and the conductance it derives is
    // 0. ICa is left out: it feeds the calcium pool, not the membrane.
    static double MembraneCurrent(double* p, Datum*, Datum*, NrnThread*, double)
    {
        return p[ix::i_gabab] + p[ix::i_gabaa];
    }

    // Needs v, the gating states, the weights and facfactor to be up to date, so callers run it
    // after changing any of them.
    static void Currents(double* p)
    {
        const double v = p[ix::v];
        const double sn = std::pow(p[ix::s_gabab], p[ix::n_gabab]);
        // Kd_gabab is compared with the power itself, not raised to it: with n 4 and Kd 100, half
        // activation is at s to the fourth = 100, so s is about 3.16.
        p[ix::rr_gabab] = sn / (sn + p[ix::Kd_gabab]);
        p[ix::g_gabab] = p[ix::gbar_gabab] * p[ix::rr_gabab] * p[ix::facfactor];
        p[ix::i_gabab] = p[ix::W_gabab] * p[ix::g_gabab] * (v - p[ix::Erev_gabab]);
        p[ix::g_gabaa] = p[ix::gbar_gabaa] * p[ix::r_gabaa] * p[ix::facfactor];
        // The last factor is 1 while ACH is 1 or bACH is 0; with bACH 0.5 and ACH 2 it is 1.5.
        p[ix::i_gabaa] = p[ix::W_gabaa] * p[ix::g_gabaa] * (v - p[ix::Erev_gabaa]) *
                         (1. + p[ix::bACH] * (ACH_inter2pyr - 1.));
        // The second term uses g_gabab from above, so it already contains gbar_gabab, the Hill
        // value and facfactor, but not W_gabab.
        p[ix::ICa] = p[ix::P0a] * gbar_Ca_inter2pyr * VDCCm_inter2pyr(p, nullptr, nullptr, nullptr, v) *
                         (v - p[ix::ECa]) +
                     p[ix::P0b] * p[ix::g_gabab] * (v - p[ix::ECa]);
    }

    // Changes W_gabaa in place; W_gabab keeps the value from Initial. The initialiser is
    // positional and must follow the field order of WeightRuleInput.
    static void WeightRule(double* p, double step)
    {
        const plasticity::WeightRuleInput in{p[ix::Capoolcon], p[ix::lambda1], p[ix::lambda2], p[ix::threshold1],
            p[ix::threshold2], p[ix::maxChange], p[ix::Wmin], p[ix::Wmax], p[ix::wACH], ACH_inter2pyr,
            LearningShutDown_inter2pyr, step};
        const auto out = plasticity::ApplyWeightRule(p[ix::W_gabaa], in);
        p[ix::dWstep] = out.dWstep;
        p[ix::normW] = out.normW;
        p[ix::scaleW] = out.scaleW;
    }

    // Both flags start from the same tpulse but last for their own durations. With the defaults
    // and an event at 100 ms, both are on at 103; at 105.5 the GABA-A flag (5.31 ms) is off and
    // the GABA-B flag (6 ms) is still on.
    static void Release(double* p, double t)
    {
        plasticity::UpdateRelease(p[ix::on_gabab], t, p[ix::tpulse], p[ix::Cdur_gabab]);
        plasticity::UpdateRelease(p[ix::on_gabaa], t, p[ix::tpulse], p[ix::Cdur_gabaa]);
    }

    // An inward ICa is negative, so the minus sign makes it raise the concentration. Currents must
    // have run first.
    static double CalciumInflow(const double* p)
    {
        return -p[ix::fCa] * p[ix::volfac] * p[ix::ICa];
    }

    static void Initial(double* p, Datum* ppvar, Datum*, NrnThread* nt)
    {
        // Comes first because it does not return when the bounds are wrong, and the weight rule
        // later divides by Wmax - Wmin.
        plasticity::CheckWeightBounds(ppvar, p[ix::Wmax], p[ix::Wmin]);
        p[ix::W_gabab] = p[ix::initW];
        p[ix::W_gabaa] = p[ix::initW];
        p[ix::on_gabab] = 0;
        p[ix::on_gabaa] = 0;
        p[ix::r_gabab] = 0;
        p[ix::s_gabab] = 0;
        p[ix::r_gabaa] = 0;
        p[ix::Capoolcon] = p[ix::Cainf];
        p[ix::F] = p[ix::D1] = p[ix::D2] = 1;
        // A value that is not positive makes UpdateRelease leave the flags at 0 until an event
        // arrives.
        p[ix::tpulse] = -1;
        // So far back that the decay at the first event is complete.
        p[ix::tprev] = -1e30;
        p[ix::dWstep] = 0;
        // Caps one weight step at a tenth of the range: bounds 0 and 10 give 1. Like volfac below,
        // it is computed here alone, so a changed bound, pooldiam or z takes effect in them at the
        // next initialisation.
        p[ix::maxChange] = (p[ix::Wmax] - p[ix::Wmin]) / 10;
        p[ix::volfac] = plasticity::VolumeFactor(p[ix::pooldiam], p[ix::z]);
        // The variable-step rule first acts once time has moved past this start.
        p[ix::lastLearnTime] = nt->_t;
        // Currents of the initial state, so a new run never starts with the last run's current.
        Currents(p);
    }

    // One fixed step, where the order matters: the flags set the rates, s uses the r just updated,
    // the weight rule sees the calcium from before this step, and the pool is advanced last with
    // the new ICa.
    static void Advance(double* p, Datum*, Datum*, NrnThread* nt)
    {
        const double t = nt->_t, dt = nt->_dt;
        using plasticity::ExponentialStep;
        Release(p, t);
        // The equation r' = alpha (1 - r) - beta r is rewritten as a - b r with a = alpha and b =
        // alpha + beta. With the flag on, r_gabab heads for 0.09 / 0.098, about 0.92; with it off,
        // it decays at rate beta alone.
        const double alphaB = p[ix::AlphaTmax_gabab] * p[ix::on_gabab];
        p[ix::r_gabab] = ExponentialStep(p[ix::r_gabab], alphaB, alphaB + p[ix::Beta_gabab], dt);
        p[ix::s_gabab] = ExponentialStep(p[ix::s_gabab], p[ix::K3_gabab] * p[ix::r_gabab], p[ix::K4_gabab], dt);
        const double alphaA = p[ix::AlphaTmax_gabaa] * p[ix::on_gabaa];
        p[ix::r_gabaa] = ExponentialStep(p[ix::r_gabaa], alphaA, alphaA + p[ix::Beta_gabaa], dt);
        WeightRule(p, dt);
        // Keeps the variable-step bookkeeping current, so time already learnt here is not counted
        // again there.
        p[ix::lastLearnTime] = t;
        Currents(p);
        // Without inflow a / b is Cainf, so the pool relaxes to its resting value with time
        // constant tauCa.
        p[ix::Capoolcon] = ExponentialStep(p[ix::Capoolcon], CalciumInflow(p) + p[ix::Cainf] / p[ix::tauCa],
                                           1. / p[ix::tauCa], dt);
    }

    // The derivative block's statements other than the derivatives themselves.
    static void Statements(double* p, NrnThread* nt)
    {
        Release(p, nt->_t);
        // Derivatives and SolveDerivatives both come through here; a second call at the same time
        // finds the rule already applied and skips it. Currents follows, so it uses the new
        // weight.
        if (plasticity::VariableStepLearningDue(nt->_t, p[ix::lastLearnTime]))
            WeightRule(p, nt->_dt);
        Currents(p);
    }

    static void Derivatives(double* p, Datum*, Datum*, NrnThread* nt)
    {
        Statements(p, nt);
        p[ix::Dr_gabab] = p[ix::AlphaTmax_gabab] * p[ix::on_gabab] * (1. - p[ix::r_gabab]) -
                          p[ix::Beta_gabab] * p[ix::r_gabab];
        p[ix::Ds_gabab] = p[ix::K3_gabab] * p[ix::r_gabab] - p[ix::K4_gabab] * p[ix::s_gabab];
        p[ix::Dr_gabaa] = p[ix::AlphaTmax_gabaa] * p[ix::on_gabaa] * (1. - p[ix::r_gabaa]) -
                          p[ix::Beta_gabaa] * p[ix::r_gabaa];
        p[ix::DCapoolcon] = CalciumInflow(p) + (p[ix::Cainf] - p[ix::Capoolcon]) / p[ix::tauCa];
    }

    // The host has put the right-hand side of its linear solve into the derivative slots: the
    // block's other statements run again, and each derivative is divided by its own diagonal.
    static void SolveDerivatives(double* p, Datum*, Datum*, NrnThread* nt)
    {
        Statements(p, nt);
        const double dt = nt->_dt;
        // Each divisor is 1 + dt times the state's own decay rate. The dependence of s_gabab on
        // r_gabab is left out. With the flag off, beta 0.008 and dt 0.1, the first divisor is
        // 1.0008.
        p[ix::Dr_gabab] /= 1. + (p[ix::Beta_gabab] + p[ix::AlphaTmax_gabab] * p[ix::on_gabab]) * dt;
        p[ix::Ds_gabab] /= 1. + p[ix::K4_gabab] * dt;
        p[ix::Dr_gabaa] /= 1. + (p[ix::Beta_gabaa] + p[ix::AlphaTmax_gabaa] * p[ix::on_gabaa]) * dt;
        p[ix::DCapoolcon] /= 1. + dt / p[ix::tauCa];
    }

    static void OnEvent(Point_process*, double* p, Datum*, NrnThread* nt, double)
    {
        const double t = nt->_t;
        // The state is passed as references, so the instance's slots are updated directly;
        // Currents picks up facfactor at its next call. HUGE_VAL means that F has no upper cap
        // here.
        plasticity::ShortTermEvent({p[ix::F], p[ix::D1], p[ix::D2], p[ix::tprev], p[ix::facfactor]},
                                   {p[ix::f], p[ix::tauF], p[ix::d1], p[ix::tauD1], p[ix::d2], p[ix::tauD2]}, t,
                                   HUGE_VAL);
        // An event during a release restarts it: after events at 100 and 103 ms, the GABA-A flag
        // stays on until 108.31.
        p[ix::tpulse] = t;
    }
};

// The three slots are the area, the point process and the solver's equation index; the count must
// agree with hoc_register_prop_size below.
void Alloc(Prop* prop) { mechframe::Allocate<ix::Count, 3>(prop, Gaba::MechType, SetDefaults); }
void Setdata(Prop* prop) { setdataProp = prop; }
void DestroyPoint(void* vptr) { destroy_point_process(vptr); }

// Works for an instance not placed in a section too: p and ppvar are then null, and
// VDCCm_inter2pyr reads neither. HocEta and HocOmega rely on the same.
double HocVDCCm(void* vptr)
{
    double* p;
    Datum* ppvar;
    NrnThread* nt;
    plasticity::InstanceVectors(vptr, p, ppvar, nt);
    return VDCCm_inter2pyr(p, ppvar, nullptr, nt, mechframe::Argument(1));
}

double HocEta(void* vptr)
{
    double* p;
    Datum* ppvar;
    NrnThread* nt;
    plasticity::InstanceVectors(vptr, p, ppvar, nt);
    return eta_inter2pyr(p, ppvar, nullptr, nt, mechframe::Argument(1));
}

double HocOmega(void* vptr)
{
    double* p;
    Datum* ppvar;
    NrnThread* nt;
    plasticity::InstanceVectors(vptr, p, ppvar, nt);
    const double ca = mechframe::Argument(1), th1 = mechframe::Argument(2), th2 = mechframe::Argument(3);
    return omega_inter2pyr(p, ppvar, nullptr, nt, ca, th1, th2);
}

Member_func memberFunctions[] = {{"loc", mechframe::MemberLoc<Gaba>}, {"has_loc", mechframe::MemberHasLoc},
    {"get_loc", mechframe::MemberGetLoc}, {"VDCCm", HocVDCCm}, {"eta", HocEta}, {"omega", HocOmega},
    {nullptr, nullptr}};

bool listsFilled = false;

} // namespace

double eta_inter2pyr(double*, Datum*, Datum*, NrnThread*, double ca) { return plasticity::Eta(ca); }

double omega_inter2pyr(double*, Datum*, Datum*, NrnThread*, double ca, double th1, double th2)
{
    return plasticity::Omega(ca, th1, th2);
}

// Activation is half at -4 mV and rises with v; at -65 mV it is about 6e-5.
double VDCCm_inter2pyr(double*, Datum*, Datum*, NrnThread*, double v)
{
    return 1. / (1. + hoc_Exp((-4. - v) / 6.3));
}

void _gabaplast_reg()
{
    // The lists are filled once, even if registration runs again.
    if (!listsFilled) {
        listsFilled = true;
        for (int i = 0; i < Gaba::StateCount; ++i) {
            Gaba::StateList[i] = ix::r_gabab + i;
            Gaba::DerivativeList[i] = ix::Dr_gabab + i;
        }
    }
    // The returned point type serves create and loc; the calls below need the mechanism type,
    // which is looked up by name afterwards.
    Gaba::PointType = point_register_mech(mechanismNames, Alloc, mechframe::Current<Gaba>,
                                          mechframe::Jacobian<Gaba>, mechframe::State<Gaba>,
                                          mechframe::Initialise<Gaba>, -1, 1, mechframe::CreatePoint<Gaba>,
                                          DestroyPoint, memberFunctions);
    Gaba::MechType = nrn_get_mechtype(mechanismNames[1]);
    _nrn_setdata_reg(Gaba::MechType, Setdata);
    hoc_register_prop_size(Gaba::MechType, ix::Count, 3);
    hoc_register_dparam_semantics(Gaba::MechType, 0, "area");
    hoc_register_dparam_semantics(Gaba::MechType, 1, "pntproc");
    hoc_register_dparam_semantics(Gaba::MechType, 2, "cvodeieq");
    hoc_register_cvode(Gaba::MechType, mechframe::OdeCount<Gaba>, mechframe::OdeMap<Gaba>,
                       mechframe::OdeSpec<Gaba>, mechframe::OdeMatsol<Gaba>);
    hoc_register_tolerance(Gaba::MechType, stateTolerances, &Gaba::AbsTolList);
    pnt_receive[Gaba::MechType] = mechframe::Receive<Gaba>;
    // One weight per connection is declared, although Receive does not read it.
    pnt_receive_size[Gaba::MechType] = 1;
    hoc_register_var(globalScalars, globalVectors, globalFunctions);
    ivoc_help("help ?1 inter2pyr mechanisms/gabaplast.cpp\n");
    hoc_register_limits(Gaba::MechType, limitsTable);
    hoc_register_units(Gaba::MechType, unitsTable);
}
