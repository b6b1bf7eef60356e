// The common frame of the three point-process mechanisms: the host's headers, the few host entry
// points that no installed header declares, and the loops that the host calls for every instance of
// a mechanism (current, matrix, initialisation, event order, variable-step map).
//
// The host reads the vectors and tables by position, so everything here follows its conventions:
// one parameter vector of doubles per instance, a few pointer slots (slot 0 the segment area,
// slot 1 the point process), and C linkage for every function that the host looks up by name.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <section.h>
#include <nrniv_mf.h>
#include <newton_struct.h>
#include <scoplib.h>

// The host's headers define short macros that would capture ordinary words (and replace assert).
#undef pc
#undef xpop
#undef spop
#undef execerror
#undef getarg
#undef gargstr
#undef assert
#undef List
#undef Item
#undef stralloc
#undef newitem
#undef newlist
#undef freelist
#undef next
#undef prev
#undef insertstr
#undef insertitem
#undef insertlist
#undef insertsym
#undef insertsec
#undef insertobj
#undef insertvoid
#undef linsertsym
#undef linsertstr
#undef lappendsym
#undef lappendstr
#undef lappenditem
#undef lappendlst
#undef lappendsec
#undef lappendobj
#undef lappendvoid
#undef delete
#undef delitems
#undef move
#undef movelist
#undef replacstr
#include <cassert>

// Host entry points without a declaration in the installed headers.
extern "C" {
void _nrn_setdata_reg(int type, void (*setdata)(Prop*));
void _nrn_thread_reg(int type, int which, void (*f)(Datum*));
void _cvode_abstol(Symbol** atollist, double* atol, int index);
void hoc_reg_watch_allocate(int type, void (*allocate)(Datum*));
}

// Symbols that a mechanism object shows outside the library (registration functions, the model's
// functions, the global scalars); everything else stays hidden.
#define ARBOLYX_MECH_EXPORT extern "C" __attribute__((visibility("default")))
#define ARBOLYX_MECH_VISIBLE __attribute__((visibility("default")))

namespace mechframe {
// Each mechanism object keeps its own private copy of the frame.
namespace {

// The translator version that the host checks in every name table.
inline constexpr const char* TranslatorVersion = "7.7.0";

// Slot 0 of every point process holds the address of its segment's area (square micrometres).
inline double Area(const Datum* ppvar) { return *ppvar[0].pval; }
inline Point_process* PointProcess(const Datum* ppvar) { return static_cast<Point_process*>(ppvar[1]._pvoid); }

inline double NodeVoltage(const NrnThread* nt, const Memb_list* ml, int i)
{
    return use_cachevec ? nt->_actual_v[ml->nodeindices[i]] : NODEV(ml->nodelist[i]);
}

inline double& NodeRhs(NrnThread* nt, Memb_list* ml, int i)
{
    return use_cachevec ? nt->_actual_rhs[ml->nodeindices[i]] : NODERHS(ml->nodelist[i]);
}

inline double& NodeDiagonal(NrnThread* nt, Memb_list* ml, int i)
{
    return use_cachevec ? nt->_actual_d[ml->nodeindices[i]] : NODED(ml->nodelist[i]);
}

// Stops the current simulation command with the instance's object name; does not return.
[[noreturn]] inline void InstanceError(const Point_process* pnt, const char* message)
{
    hoc_execerror(hoc_object_name(pnt->ob), message);
    __builtin_unreachable();
}

// Instance allocation: while the host copies a point process (moving it with loc()), the new
// property takes over the copied one's vectors; otherwise fresh vectors with the defaults.
template <int ParamCount, int SlotCount>
void Allocate(Prop* prop, int mechType, void (*setDefaults)(double* p))
{
    double* p;
    Datum* ppvar;
    if (nrn_point_prop_) {
        prop->_alloc_seq = nrn_point_prop_->_alloc_seq;
        p = nrn_point_prop_->param;
        ppvar = nrn_point_prop_->dparam;
    } else {
        p = nrn_prop_data_alloc(mechType, ParamCount, prop);
        setDefaults(p);
        ppvar = nrn_prop_datum_alloc(mechType, SlotCount, prop);
    }
    prop->param = p;
    prop->param_size = ParamCount;
    prop->dparam = ppvar;
}

// Current function over all instances. The model's current (nA) is evaluated at v + 0.001 and
// then at v, so that whatever the model records as a side effect belongs to v itself.
template <class Model>
void Current(NrnThread* nt, Memb_list* ml, int /*type*/)
{
    Datum* thread = Model::ThreadData(nt, ml);
    for (int i = 0; i < ml->nodecount; ++i) {
        double* p = ml->data[i];
        Datum* ppvar = ml->pdata[i];
        const double v = NodeVoltage(nt, ml, i);
        const double iAbove = Model::MembraneCurrent(p, ppvar, thread, nt, v + 0.001);
        const double iAt = Model::MembraneCurrent(p, ppvar, thread, nt, v);
        p[Model::VIndex] = v;
        const double toDensity = 1.e2 / Area(ppvar);
        p[Model::GIndex] = (iAbove - iAt) / 0.001 * toDensity;
        NodeRhs(nt, ml, i) -= iAt * toDensity;
    }
}

template <class Model>
void Jacobian(NrnThread* nt, Memb_list* ml, int /*type*/)
{
    for (int i = 0; i < ml->nodecount; ++i)
        NodeDiagonal(nt, ml, i) += ml->data[i][Model::GIndex];
}

template <class Model>
void Initialise(NrnThread* nt, Memb_list* ml, int /*type*/)
{
    Datum* thread = Model::ThreadData(nt, ml);
    for (int i = 0; i < ml->nodecount; ++i) {
        double* p = ml->data[i];
        p[Model::LastEventIndex] = -1e20;
        p[Model::VIndex] = NodeVoltage(nt, ml, i);
        Model::Initial(p, ml->pdata[i], thread, nt);
    }
}

template <class Model>
void State(NrnThread* nt, Memb_list* ml, int /*type*/)
{
    Datum* thread = Model::ThreadData(nt, ml);
    for (int i = 0; i < ml->nodecount; ++i) {
        double* p = ml->data[i];
        p[Model::VIndex] = NodeVoltage(nt, ml, i);
        Model::Advance(p, ml->pdata[i], thread, nt);
    }
}

template <class Model>
void OdeSpec(NrnThread* nt, Memb_list* ml, int /*type*/)
{
    Datum* thread = Model::ThreadData(nt, ml);
    for (int i = 0; i < ml->nodecount; ++i) {
        double* p = ml->data[i];
        p[Model::VIndex] = NodeVoltage(nt, ml, i);
        Model::Derivatives(p, ml->pdata[i], thread, nt);
    }
}

template <class Model>
void OdeMatsol(NrnThread* nt, Memb_list* ml, int /*type*/)
{
    Datum* thread = Model::ThreadData(nt, ml);
    for (int i = 0; i < ml->nodecount; ++i) {
        double* p = ml->data[i];
        p[Model::VIndex] = NodeVoltage(nt, ml, i);
        Model::SolveDerivatives(p, ml->pdata[i], thread, nt);
    }
}

// The host's order test that every event passes before the model sees it.
inline constexpr const char* OutOfOrderMessage =
    ":Event arrived out of order. Must call ParallelContext.set_maxstep AFTER assigning minimum NetCon.delay";

template <class Model>
void Receive(Point_process* pnt, double* /*weight, never read*/, double flag)
{
    NrnThread* nt = static_cast<NrnThread*>(pnt->_vnt);
    double* p = pnt->prop->param;
    Datum* ppvar = pnt->prop->dparam;
    const double t = nt->_t;
    if (t < p[Model::LastEventIndex])
        InstanceError(pnt, OutOfOrderMessage);
    p[Model::LastEventIndex] = t;
    Model::OnEvent(pnt, p, ppvar, nt, flag);
}

// Variable-step map: each state's slot and derivative slot, and its absolute tolerance.
template <class Model>
void OdeMap(int ieq, double** pv, double** pvdot, double* p, Datum* ppvar, double* atol, int /*type*/)
{
    ppvar[Model::CvodeIeqSlot].i = ieq;
    for (int i = 0; i < Model::StateCount; ++i) {
        pv[i] = p + Model::StateList[i];
        pvdot[i] = p + Model::DerivativeList[i];
        _cvode_abstol(Model::AbsTolList, atol, i);
    }
}

template <class Model>
int OdeCount(int /*type*/)
{
    return Model::StateCount;
}

// Point-process glue that the interpreter reaches as object construction and member functions.
template <class Model>
void* CreatePoint(Object* ho)
{
    return create_point_process(Model::PointType, ho);
}

template <class Model>
double MemberLoc(void* vptr)
{
    return loc_point_process(Model::PointType, vptr);
}

inline double MemberHasLoc(void* vptr) { return has_loc_point(vptr); }
inline double MemberGetLoc(void* vptr) { return get_loc_point_process(vptr); }

// Reads argument n of the member function being called.
inline double Argument(int n) { return *hoc_getarg(n); }

} // namespace
} // namespace mechframe
