// Mechanism QIFCELL: turns its compartment into a two-variable quadratic spiking cell. The membrane
// current is quadratic in v minus the recovery u; an upward crossing of vpeak sends a spike and
// resets v and u. A global acetylcholine level shifts the resting level, the reset and the jump of
// u, and can speed up the recovery through a second rate, a_OLM, kept per host thread.
#include "MechanismFrame.h"

#include <cstdlib>

extern "C" {
ARBOLYX_MECH_VISIBLE double ACH_QIFCELL = 1.;
// The first thread's a_OLM; every further thread gets its own.
ARBOLYX_MECH_VISIBLE double a_OLM_QIFCELL = 0.;
}

ARBOLYX_MECH_EXPORT void _qifcell_reg();

namespace {

namespace ix {
enum : int {
    // PARAMETERs
    k, a, b, c, d, vpeak, vv, vr, vt, dACH, cACH, vrACH, bACH, ACHshutdown, uinit,
    // STATE
    u,
    Du, v, g, tsav,
    Count
};
}
static_assert(ix::u == 15 && ix::Count == 20);

// Pointer slots.
enum : int { AreaSlot, PntSlot, NetSendSlot, WatchSlot, WatchSlot2, CvodeIeqSlot, SlotCount };

// Per-thread data.
enum : int { WorkspaceSlot = 1, NewtonSlot = 3, AOlmSlot = 4, ThreadSlotCount = 5 };

const char* mechanismNames[] = {mechframe::TranslatorVersion, "QIFCELL",
    "k", "a", "b", "c", "d", "vpeak", "vv", "vr", "vt", "dACH", "cACH", "vrACH", "bACH", "ACHshutdown", "uinit",
    nullptr,
    nullptr,
    "u", nullptr,
    nullptr};

void SetDefaults(double* p)
{
    static constexpr double defaults[] = {0.0011, 0.01, 0.0002, -65, 0.001, 30, 0, -70, -45, 0, 0, 0, 1.25, 0, 0};
    static_assert(sizeof(defaults) / sizeof(defaults[0]) == 15);
    for (int i = 0; i < 15; ++i)
        p[i] = defaults[i];
}

// Units strings live in writable storage: the host's table holds them as char*.
char nAPerMv2[] = "nA/mV2", perMs[] = "1/ms", uS[] = "uS", mV[] = "mV", nA[] = "nA";

HocParmUnits unitsTable[] = {{"k", nAPerMv2}, {"a", perMs}, {"b", uS}, {"c", mV}, {"d", nA}, {"vpeak", mV},
    {"vv", mV}, {"vr", mV}, {"vt", mV}, {"dACH", nA}, {"cACH", mV}, {"vrACH", mV}, {"uinit", nA},
    {nullptr, nullptr}};

HocParmLimits limitsTable[] = {{nullptr, {0, 0}}};

HocStateTolerance stateTolerances[] = {{nullptr, 0}};

DoubScal globalScalars[] = {{"a_OLM_QIFCELL", &a_OLM_QIFCELL}, {"ACH_QIFCELL", &ACH_QIFCELL}, {nullptr, nullptr}};
DoubVec globalVectors[] = {{nullptr, nullptr, 0}};
VoidFunc globalFunctions[] = {{nullptr, nullptr}};

Prop* setdataProp = nullptr;
// Per-thread data of calls that come from the interpreter rather than from a simulation thread.
Datum* extcallThread = nullptr;
bool firstAOlmInUse = false;

double& AOlm(Datum* thread) { return *thread[AOlmSlot].pval; }

double RestingLevel(const double* p) { return p[ix::vr] + p[ix::vrACH] * (ACH_QIFCELL - 1.); }

double RecoveryRateConstant(const double* p, Datum* thread)
{
    return p[ix::a] + AOlm(thread) * p[ix::ACHshutdown];
}

// u' at the instance's current v and u.
double RecoveryDerivative(const double* p, Datum* thread)
{
    return RecoveryRateConstant(p, thread) * (p[ix::b] * (p[ix::v] - RestingLevel(p)) - p[ix::u]);
}

// The implicit step's length: half a step when the host runs its second-order method.
double ImplicitStep(const NrnThread* nt) { return secondorder ? nt->_dt / 2. : nt->_dt; }

int stateList[1];
int derivativeList[1];
int solverStateList[1];

// Residual of the backward Euler equation for u, evaluated by the host's Newton iteration.
int Residual(double* p, Datum*, Datum* thread, NrnThread* nt)
{
    double* work = thread[WorkspaceSlot].pval;
    p[ix::Du] = RecoveryDerivative(p, thread);
    work[1] = p[ix::Du] - (p[ix::u] - work[0]) / ImplicitStep(nt);
    return 0;
}

// One implicit step of u, called once by the host's implicit driver.
int ImplicitStepOfU(double* p, Datum* ppvar, Datum* thread, NrnThread* nt)
{
    double* work = thread[WorkspaceSlot].pval;
    work[0] = p[ix::u];
    auto* newton = static_cast<NewtonSpace*>(thread[NewtonSlot]._pvoid);
    const int error = nrn_newton_thread(newton, 1, solverStateList, p, Residual, work + 1, ppvar, thread, nt);
    if (error)
        abort_run(error);
    p[ix::Du] = RecoveryDerivative(p, thread);
    return 0;
}

double WatchCondition(Point_process* pnt)
{
    double* p = pnt->prop->param;
    p[ix::v] = NODEV(pnt->node);
    return p[ix::v] - p[ix::vpeak];
}

struct Cell {
    static constexpr int VIndex = ix::v, GIndex = ix::g, LastEventIndex = ix::tsav;
    static constexpr int CvodeIeqSlot = ::CvodeIeqSlot, StateCount = 1;
    static inline int* StateList = stateList;
    static inline int* DerivativeList = derivativeList;
    static inline Symbol** AbsTolList = nullptr;
    static inline int PointType = 0;
    static inline int MechType = 0;

    static Datum* ThreadData(NrnThread* nt, Memb_list* ml)
    {
        if (ml && ml->_thread)
            return ml->_thread;
        Memb_list* own = nt ? nt->_ml_list[MechType] : nullptr;
        return own && own->_thread ? own->_thread : extcallThread;
    }

    static double MembraneCurrent(double* p, Datum*, Datum* thread, NrnThread*, double v)
    {
        const double ach = ACH_QIFCELL;
        p[ix::vv] = -(p[ix::k] * (v - RestingLevel(p)) * (v - p[ix::vt]) - p[ix::u]);
        AOlm(thread) = 0.023 * ach * ach - 0.022 * ach + 0.002;
        return p[ix::vv];
    }

    static void Initial(double* p, Datum* ppvar, Datum*, NrnThread* nt)
    {
        p[ix::u] = p[ix::uinit];
        nrn_net_send(&ppvar[NetSendSlot]._pvoid, nullptr, mechframe::PointProcess(ppvar), nt->_t + 0., 1.);
    }

    static void Advance(double* p, Datum* ppvar, Datum* thread, NrnThread* nt)
    {
        derivimplicit_thread(1, stateList, derivativeList, p, ImplicitStepOfU, ppvar, thread, nt);
        if (secondorder)
            p[ix::u] += nt->_dt / 2. * p[ix::Du];
    }

    static void Derivatives(double* p, Datum*, Datum* thread, NrnThread*)
    {
        p[ix::Du] = RecoveryDerivative(p, thread);
    }

    static void SolveDerivatives(double* p, Datum*, Datum* thread, NrnThread* nt)
    {
        p[ix::Du] /= 1. + nt->_dt * RecoveryRateConstant(p, thread);
    }

    static void OnEvent(Point_process* pnt, double* p, Datum* ppvar, NrnThread* nt, double flag)
    {
        if (flag == 1.) {
            ppvar[NetSendSlot]._pvoid = nullptr;
            _nrn_watch_activate(ppvar + WatchSlot, WatchCondition, 1, pnt, 0, 2.);
        } else if (flag == 2.) {
            const double ach = ACH_QIFCELL;
            nrn_net_event(pnt, nt->_t);
            const double vReset = p[ix::c] + p[ix::cACH] * (ach - 1.);
            double jump = p[ix::d] + p[ix::dACH] * (1. - ach);
            if (!cvode_active_ && nrn_netrec_state_adjust)
                jump /= 1. + nt->_dt / 2. * RecoveryRateConstant(p, ThreadData(nt, nullptr));
            p[ix::u] += jump;
            p[ix::v] = vReset;
            NODEV(pnt->node) = vReset;
        }
    }
};

void Alloc(Prop* prop) { mechframe::Allocate<ix::Count, SlotCount>(prop, Cell::MechType, SetDefaults); }
void Setdata(Prop* prop) { setdataProp = prop; }

// Frees the instance's watch list and its one watch item and clears both slots, so that whichever
// of the two release paths comes second finds nothing left to free.
void FreeWatch(Datum* ppvar)
{
    if (!ppvar)
        return;
    _nrn_free_watch(ppvar, WatchSlot, 2);
    ppvar[WatchSlot]._pvoid = nullptr;
    ppvar[WatchSlot2]._pvoid = nullptr;
}

void DestroyPoint(void* vptr)
{
    if (Prop* prop = static_cast<Point_process*>(vptr)->prop)
        FreeWatch(prop->dparam);
    destroy_point_process(vptr);
}

// The host frees an instance without the destroy function above when its section goes first (the
// object outlives it with no location). An armed watch item would then stay in the variable-step
// solver's watch list and be evaluated for the freed instance at the next re-initialisation, so
// the host's own release of the instance frees the watch too. (The host skips this when it only
// moves the instance: the moved one keeps the vectors.)
void Destructor(Prop* prop) { FreeWatch(prop->dparam); }

// Lets the host create the watch item before the first activation (it does so when it hands the
// model to another solver).
void AllocateWatch(Datum* ppvar)
{
    _nrn_watch_allocate(ppvar + WatchSlot, WatchCondition, 1, mechframe::PointProcess(ppvar), 2.);
}

void ThreadInit(Datum* thread)
{
    thread[WorkspaceSlot].pval = static_cast<double*>(ecalloc(2, sizeof(double)));
    thread[NewtonSlot]._pvoid = nrn_cons_newtonspace(1);
    if (firstAOlmInUse) {
        thread[AOlmSlot].pval = static_cast<double*>(ecalloc(1, sizeof(double)));
    } else {
        thread[AOlmSlot].pval = &a_OLM_QIFCELL;
        firstAOlmInUse = true;
    }
}

void ThreadCleanup(Datum* thread)
{
    std::free(thread[WorkspaceSlot].pval);
    nrn_destroy_newtonspace(static_cast<NewtonSpace*>(thread[NewtonSlot]._pvoid));
    if (thread[AOlmSlot].pval == &a_OLM_QIFCELL)
        firstAOlmInUse = false;
    else
        std::free(thread[AOlmSlot].pval);
}

Member_func memberFunctions[] = {{"loc", mechframe::MemberLoc<Cell>}, {"has_loc", mechframe::MemberHasLoc},
    {"get_loc", mechframe::MemberGetLoc}, {nullptr, nullptr}};

bool listsFilled = false;

} // namespace

void _qifcell_reg()
{
    if (!listsFilled) {
        listsFilled = true;
        stateList[0] = ix::u;
        derivativeList[0] = ix::Du;
        solverStateList[0] = ix::u;
    }
    Cell::PointType = point_register_mech(mechanismNames, Alloc, mechframe::Current<Cell>,
                                          mechframe::Jacobian<Cell>, mechframe::State<Cell>,
                                          mechframe::Initialise<Cell>, -1, 1 + ThreadSlotCount,
                                          mechframe::CreatePoint<Cell>, DestroyPoint, memberFunctions);
    register_destructor(Destructor); // applies to the mechanism just registered
    if (!extcallThread) { // one block for the whole process, however often registration runs
        extcallThread = static_cast<Datum*>(ecalloc(ThreadSlotCount, sizeof(Datum)));
        ThreadInit(extcallThread);
        // The interpreter's block shares the static with the host's first thread, so the value the
        // interpreter shows is the one the main thread computes.
        firstAOlmInUse = false;
    }
    Cell::MechType = nrn_get_mechtype(mechanismNames[1]);
    _nrn_setdata_reg(Cell::MechType, Setdata);
    _nrn_thread_reg(Cell::MechType, 1, ThreadInit);
    _nrn_thread_reg(Cell::MechType, 0, ThreadCleanup);
    hoc_register_prop_size(Cell::MechType, ix::Count, SlotCount);
    hoc_reg_watch_allocate(Cell::MechType, AllocateWatch);
    hoc_register_dparam_semantics(Cell::MechType, AreaSlot, "area");
    hoc_register_dparam_semantics(Cell::MechType, PntSlot, "pntproc");
    hoc_register_dparam_semantics(Cell::MechType, NetSendSlot, "netsend");
    hoc_register_dparam_semantics(Cell::MechType, WatchSlot, "watch");
    hoc_register_dparam_semantics(Cell::MechType, WatchSlot2, "watch");
    hoc_register_dparam_semantics(Cell::MechType, CvodeIeqSlot, "cvodeieq");
    hoc_register_cvode(Cell::MechType, mechframe::OdeCount<Cell>, mechframe::OdeMap<Cell>,
                       mechframe::OdeSpec<Cell>, mechframe::OdeMatsol<Cell>);
    hoc_register_tolerance(Cell::MechType, stateTolerances, &Cell::AbsTolList);
    add_nrn_has_net_event(Cell::MechType);
    pnt_receive[Cell::MechType] = mechframe::Receive<Cell>;
    pnt_receive_size[Cell::MechType] = 1;
    hoc_register_var(globalScalars, globalVectors, globalFunctions);
    ivoc_help("help ?1 QIFCELL mechanisms/qifcell.cpp\n");
    hoc_register_limits(Cell::MechType, limitsTable);
    hoc_register_units(Cell::MechType, unitsTable);
}
