/*
 * Supplies the C functions and variables that a mechanism expects from its host program, so that
 * it can be registered and run in a test without that host. Registration calls add a line of text
 * to a call log, and many also file their pointers and sizes under the mechanism's type number for
 * the test to use later. The run-time services do a little real work, such as zeroed memory and a
 * one-unknown Newton solve, or nothing at all. Errors raised through the host come out as C++
 * exceptions. The records live in the single Host of TheHost(), which Reset() empties between
 * uses.
 */
#include "FakeHost.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace fakehost {

// The Host is built on the first call, so registration may run even from another file's static
// initialisers.
Host& TheHost()
{
    static Host host;
    return host;
}

// Assigns over the same object: a reference from TheHost() stays valid, but the records in it are
// replaced. The file's global variables, the receive tables and nextPointType keep their values.
void Reset() { TheHost() = Host(); }

// Fixed numbers make the log text and the byType keys independent of registration order. An
// unknown name throws std::out_of_range, so a new mechanism needs an entry here first.
int TypeOf(const std::string& mechanism)
{
    static const std::map<std::string, int> types = {{"inter2pyr", 21}, {"glutplast", 22}, {"QIFCELL", 23}};
    return types.at(mechanism);
}

namespace {
std::string Str(int i) { return std::to_string(i); }
// Numbers point processes from 1 in order of registration, apart from the mechanism types 21 to
// 23.
int nextPointType = 1;
} // namespace

} // namespace fakehost

using fakehost::TheHost;

// ---- host variables ----
pnt_receive_t fakeReceive[64];
// An index into either receive table must stay below 64; the types that TypeOf gives fit.
short fakeReceiveSize[64];
extern "C" {
pnt_receive_t* pnt_receive = fakeReceive;
short* pnt_receive_size = fakeReceiveSize;
Prop* nrn_point_prop_ = nullptr;
}
int use_cachevec = 0;
int secondorder = 0;
int cvode_active_ = 0;
int nrn_netrec_state_adjust = 0;

// ---- registration ----
extern "C" int point_register_mech(const char** names, Pvmp alloc, Pvmi cur, Pvmi jacob, Pvmi state, Pvmi init,
                                   int pointerIndex, int vectorized, void* (*)(Object*), void (*)(void*),
                                   Member_func* members)
{
    auto& host = TheHost();
    // The mechanism's name is the second entry of names. For inter2pyr with pointer index 0 and
    // vectorized 1 the log line is "point_register_mech inter2pyr 0 1"; a change of wording breaks
    // tests that compare it.
    host.calls.push_back(std::string("point_register_mech ") + names[1] + " " + fakehost::Str(pointerIndex) + " " +
                         fakehost::Str(vectorized));
    fakehost::Registered& r = host.byType[fakehost::TypeOf(names[1])];
    r.names = names;
    r.alloc = alloc;
    r.current = cur;
    r.jacob = jacob;
    r.state = state;
    r.initialize = init;
    r.pointerIndex = pointerIndex;
    r.vectorized = vectorized;
    r.members = members;
    return fakehost::nextPointType++;
}

extern "C" int nrn_get_mechtype(const char* name)
{
    TheHost().calls.push_back(std::string("nrn_get_mechtype ") + name);
    return fakehost::TypeOf(name);
}

extern "C" void _nrn_setdata_reg(int type, void (*f)(Prop*))
{
    TheHost().calls.push_back("_nrn_setdata_reg " + fakehost::Str(type));
    TheHost().byType[type].setdata = f;
}

// A which of 1 files the function as the thread's initialiser; any other value files it as the
// cleanup.
extern "C" void _nrn_thread_reg(int type, int which, void (*f)(Datum*))
{
    TheHost().calls.push_back("_nrn_thread_reg " + fakehost::Str(type) + " " + fakehost::Str(which));
    (which == 1 ? TheHost().byType[type].threadInit : TheHost().byType[type].threadCleanup) = f;
}

extern "C" void hoc_register_prop_size(int type, int psize, int dpsize)
{
    TheHost().calls.push_back("hoc_register_prop_size " + fakehost::Str(type) + " " + fakehost::Str(psize) + " " +
                              fakehost::Str(dpsize));
    TheHost().byType[type].paramSize = psize;
    TheHost().byType[type].dparamSize = dpsize;
}

extern "C" void hoc_register_dparam_semantics(int type, int index, const char* name)
{
    TheHost().calls.push_back("hoc_register_dparam_semantics " + fakehost::Str(type) + " " + fakehost::Str(index) +
                              " " + name);
}

extern "C" void hoc_register_cvode(int type, nrn_ode_count_t count, nrn_ode_map_t map, Pvmi spec, Pvmi matsol)
{
    // count is called during registration itself, so that the log shows the number of equations: a
    // count of 2 for type 21 gives "hoc_register_cvode 21 2".
    TheHost().calls.push_back("hoc_register_cvode " + fakehost::Str(type) + " " + fakehost::Str(count(type)));
    auto& r = TheHost().byType[type];
    r.odeCount = count;
    r.odeMap = map;
    r.odeSpec = spec;
    r.odeMatsol = matsol;
}

extern "C" void hoc_register_tolerance(int type, HocStateTolerance* tol, Symbol*** list)
{
    // Only the first entry's name decides between "table" and "empty", so tol needs at least one
    // entry. The caller's list is then set to null; _cvode_abstol below ignores its list argument
    // and does not miss it.
    TheHost().calls.push_back("hoc_register_tolerance " + fakehost::Str(type) + " " +
                              (tol[0].name ? "table" : "empty") + (list ? " list" : " nolist"));
    *list = nullptr;
}

extern "C" void add_nrn_has_net_event(int type)
{
    TheHost().calls.push_back("add_nrn_has_net_event " + fakehost::Str(type));
}

extern "C" void hoc_register_var(DoubScal* scalars, DoubVec* vectors, VoidFunc* functions)
{
    TheHost().calls.push_back(std::string("hoc_register_var") + (vectors[0].name ? " vectors" : "") +
                              (functions[0].name ? " functions" : ""));
    std::vector<DoubScal> table;
    // An entry with a null name ends the table; without it the loop would run past the end. Each
    // registration adds a table of its own, even an empty one.
    for (DoubScal* s = scalars; s->name; ++s)
        table.push_back(*s);
    TheHost().variables.push_back(table);
}

extern "C" void ivoc_help(const char* text) { TheHost().calls.push_back(std::string("ivoc_help ") + text); }

extern "C" void hoc_register_limits(int type, HocParmLimits* limits)
{
    TheHost().calls.push_back("hoc_register_limits " + fakehost::Str(type));
    TheHost().byType[type].limits = limits;
}

extern "C" void hoc_register_units(int type, HocParmUnits* units)
{
    TheHost().calls.push_back("hoc_register_units " + fakehost::Str(type));
    TheHost().byType[type].units = units;
}

// ---- run-time services ----
extern "C" double* nrn_prop_data_alloc(int, int count, Prop*)
{
    // Zeroed, so each value is 0 until the mechanism sets it. The memory comes from calloc and is
    // to be released with free.
    return static_cast<double*>(std::calloc(count, sizeof(double)));
}

extern "C" Datum* nrn_prop_datum_alloc(int, int count, Prop*)
{
    return static_cast<Datum*>(std::calloc(count, sizeof(Datum)));
}

extern "C" void* ecalloc(size_t n, size_t size) { return std::calloc(n, size); }

extern "C" double hoc_Exp(double x)
{
    // Limits the exponent so that the result stays finite: -701 gives 0, and 800 gives the same as
    // 700, about 1e304.
    if (x < -700.)
        return 0.;
    return std::exp(std::fmin(x, 700.));
}

extern "C" void hoc_execerror(const char* s1, const char* s2)
{
    // Throwing keeps control from coming back to the line that reported the error. Either text may
    // be null and then counts as empty.
    throw std::runtime_error(std::string(s1 ? s1 : "") + " " + (s2 ? s2 : ""));
}

extern "C" char* hoc_object_name(Object*)
{
    static char name[] = "fake[0]";
    return name;
}

// Arguments count from 1, so n = 1 is args[0]; a number outside the list throws std::out_of_range.
// The pointer leads into args itself and holds only until that list is resized or replaced.
extern "C" double* hoc_getarg(int n) { return &TheHost().args.at(n - 1); }

// Gives the same tolerance to whichever state is asked for.
extern "C" void _cvode_abstol(Symbol**, double* atol, int index) { atol[index] = 1e-3; }

extern "C" void* create_point_process(int, Object*) { return nullptr; }
extern "C" void destroy_point_process(void*) {}
extern "C" double loc_point_process(int, void*) { return 0; }
extern "C" double has_loc_point(void*) { return 0; }
extern "C" double get_loc_point_process(void*) { return 0; }
extern "C" void _nrn_free_watch(Datum*, int, int) {}
extern "C" void _nrn_watch_allocate(Datum*, double (*)(Point_process*), int, Point_process*, double) {}
extern "C" void register_destructor(Pvmp) { TheHost().calls.push_back("register_destructor"); }
extern "C" void hoc_reg_watch_allocate(int type, void (*)(Datum*))
{
    TheHost().calls.push_back("hoc_reg_watch_allocate " + fakehost::Str(type));
}
extern "C" void _nrn_watch_activate(Datum*, double (*)(Point_process*), int, Point_process*, int, double) {}
// Events are dropped, not queued: a test that needs one delivered has to call the mechanism's
// receive function itself.
extern "C" void nrn_net_send(void**, double*, Point_process*, double, double) {}
extern "C" void nrn_net_event(Point_process*, double) {}
extern "C" int abort_run(int code) { throw std::runtime_error("abort_run " + std::to_string(code)); }

extern "C" NewtonSpace* nrn_cons_newtonspace(int n)
{
    // Only n is filled in and the rest stays zero, which is enough because nrn_newton_thread does
    // not read the space.
    auto* ns = static_cast<NewtonSpace*>(std::calloc(1, sizeof(NewtonSpace)));
    ns->n = n;
    return ns;
}

extern "C" void nrn_destroy_newtonspace(NewtonSpace* ns) { std::free(ns); }

// One-unknown Newton iteration with a numerical derivative, as much as the cell needs.
extern "C" int nrn_newton_thread(NewtonSpace*, int n, int* index, double* x,
                                 int (*f)(double*, Datum*, Datum*, NrnThread*), double* value, void* ppvar,
                                 void* thread, void* nt)
{
    if (n != 1)
        return 1;
    // f reads the unknown from x[index[0]] and leaves its residual in value[0], so value is
    // current only right after a call.
    auto call = [&] { f(x, static_cast<Datum*>(ppvar), static_cast<Datum*>(thread), static_cast<NrnThread*>(nt)); };
    for (int iteration = 0; iteration < 20; ++iteration) {
        call();
        const double r0 = value[0];
        // The shift scales with the unknown; the small addend keeps it above zero at x = 0, where
        // h is 1e-14 and the slope can still be formed.
        const double h = 1e-7 * (std::fabs(x[index[0]]) + 1e-7);
        x[index[0]] += h;
        call();
        const double slope = (value[0] - r0) / h;
        // The shift is undone before the Newton step. For a residual x*x - 4 at x = 3, r0 is 5 and
        // the slope about 6, so the step is 0.833 and x becomes 2.167.
        x[index[0]] -= h;
        const double step = r0 / slope;
        x[index[0]] -= step;
        // Converged once the step just taken is tiny beside the unknown. value[0] then still holds
        // the residual from the shifted point, not from the returned x.
        if (std::fabs(step) <= 1e-12 * (std::fabs(x[index[0]]) + 1e-12))
            return 0;
    }
    // Twenty rounds did not converge; x keeps the last estimate.
    return 2;
}

extern "C" int derivimplicit_thread(int, int*, int*, double* p, int (*fun)(double*, Datum*, Datum*, NrnThread*),
                                    void* ppvar, void* thread, void* nt)
{
    // One call and no iteration: the solving is left to fun, and success is reported whatever it
    // returns.
    fun(p, static_cast<Datum*>(ppvar), static_cast<Datum*>(thread), static_cast<NrnThread*>(nt));
    return 0;
}
