// The mechanisms' registration and frame, checked against the stand-in host.
#include "FakeHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using fakehost::TheHost;

// Builds the log that one synapse's registration must leave, entry by entry in call order, because
// the test compares whole vectors. The arguments are what differs between the two synapses; the
// three data slots (area, pntproc, cvodeieq) are fixed here. With type 21 and size 77 the fourth
// entry reads "hoc_register_prop_size 21 77 3".
std::vector<std::string> SynapseSequence(const std::string& name, int type, int size, int states,
                                         const std::string& source)
{
    const std::string t = std::to_string(type);
    return {"point_register_mech " + name + " -1 1",
            "nrn_get_mechtype " + name,
            "_nrn_setdata_reg " + t,
            "hoc_register_prop_size " + t + " " + std::to_string(size) + " 3",
            "hoc_register_dparam_semantics " + t + " 0 area",
            "hoc_register_dparam_semantics " + t + " 1 pntproc",
            "hoc_register_dparam_semantics " + t + " 2 cvodeieq",
            "hoc_register_cvode " + t + " " + std::to_string(states),
            "hoc_register_tolerance " + t + " empty list",
            "hoc_register_var",
            "ivoc_help help ?1 " + name + " mechanisms/" + source + "\n",
            "hoc_register_limits " + t,
            "hoc_register_units " + t};
}

// The cell's log goes beyond the synapses': a destructor, two thread callbacks, watch slots and a
// net event, with type 23 filled in. Its six data slots put cvodeieq at index 5, the last one,
// just as the synapses have it last at index 2; StateSlots relies on that.
std::vector<std::string> CellSequence()
{
    return {"point_register_mech QIFCELL -1 6",
            "register_destructor",
            "nrn_get_mechtype QIFCELL",
            "_nrn_setdata_reg 23",
            "_nrn_thread_reg 23 1",
            "_nrn_thread_reg 23 0",
            "hoc_register_prop_size 23 20 6",
            "hoc_reg_watch_allocate 23",
            "hoc_register_dparam_semantics 23 0 area",
            "hoc_register_dparam_semantics 23 1 pntproc",
            "hoc_register_dparam_semantics 23 2 netsend",
            "hoc_register_dparam_semantics 23 3 watch",
            "hoc_register_dparam_semantics 23 4 watch",
            "hoc_register_dparam_semantics 23 5 cvodeieq",
            "hoc_register_cvode 23 1",
            "hoc_register_tolerance 23 empty list",
            "add_nrn_has_net_event 23",
            "hoc_register_var",
            "ivoc_help help ?1 QIFCELL mechanisms/qifcell.cpp\n",
            "hoc_register_limits 23",
            "hoc_register_units 23"};
}

struct RegistrationCase {
    void (*reg)();
    std::vector<std::string> sequence;
};

class Registration : public ::testing::Test {
protected:
    // The host's log and tables are shared between tests, so each test starts by clearing them.
    // Type numbers do not depend on which mechanisms a test registers: one that calls just
    // _qifcell_reg still finds it under 23.
    void SetUp() override { fakehost::Reset(); }
};

TEST_F(Registration, CallSequenceOfEachMechanism)
{
    const RegistrationCase cases[] = {
        {_gabaplast_reg, SynapseSequence("inter2pyr", 21, 77, 4, "gabaplast.cpp")},
        {_glutplast_reg, SynapseSequence("glutplast", 22, 72, 3, "glutplast.cpp")},
        {_qifcell_reg, CellSequence()},
    };
    for (const auto& c : cases) {
        // The log grows with every recorded call, so without this Reset the second comparison
        // would also see the first mechanism's entries.
        fakehost::Reset();
        c.reg();
        EXPECT_EQ(TheHost().calls, c.sequence);
    }
    // Read after the loop, so the entries for 21 and 22 must outlast the Resets that followed
    // their registration.
    for (int type : {21, 22, 23}) {
        EXPECT_NE(pnt_receive[type], nullptr) << type;
        EXPECT_EQ(pnt_receive_size[type], 1) << type;
    }
}

// Splits a mechanism's name table into its four groups, each closed by a null pointer. The table
// must hold four nulls after its two leading entries, as nothing else ends the loop. For example
// {version, mechanism, "a", "b", null, null, "s", null, null} gives {a, b}, {}, {s}, {}.
std::vector<std::vector<std::string>> NameGroups(const char** names)
{
    // version, mechanism, then groups closed by an empty entry: PARAMETER, ASSIGNED, STATE, POINTER
    std::vector<std::vector<std::string>> groups(1);
    int i = 2;
    for (int closed = 0; closed < 4; ++i) {
        if (!names[i]) {
            ++closed;
            groups.emplace_back();
        } else {
            groups.back().push_back(names[i]);
        }
    }
    // The fourth null has opened a fifth group that nothing fills, so it is dropped.
    groups.pop_back();
    return groups;
}

TEST_F(Registration, NameTables)
{
    _gabaplast_reg();
    _glutplast_reg();
    _qifcell_reg();
    struct Expected {
        int type;
        const char* name;
        size_t parameters, assigned, states;
        // Flat list of pairs: group g has its first name at 2g and its last at 2g + 1, so
        // "i_gabab" and "D2" belong to group 1. A group without names still takes up its two
        // places, which keeps the later indices right.
        std::vector<std::string> firstAndLast;
    };
    const Expected cases[] = {
        {21, "inter2pyr", 40, 21, 4, {"initW", "wDA", "i_gabab", "D2", "r_gabab", "Capoolcon"}},
        {22, "glutplast", 37, 21, 3, {"initW", "wDA", "i_nmda", "D2", "r_nmda", "Capoolcon"}},
        {23, "QIFCELL", 15, 0, 1, {"k", "uinit", "", "", "u", "u"}},
    };
    for (const auto& c : cases) {
        const char** names = TheHost().byType[c.type].names;
        EXPECT_STREQ(names[0], "7.7.0");
        EXPECT_STREQ(names[1], c.name);
        const auto groups = NameGroups(names);
        ASSERT_EQ(groups.size(), 4u);
        EXPECT_EQ(groups[0].size(), c.parameters);
        EXPECT_EQ(groups[1].size(), c.assigned);
        EXPECT_EQ(groups[2].size(), c.states);
        EXPECT_TRUE(groups[3].empty()); // no POINTER variables
        for (int g = 0; g < 3; ++g) {
            // front() and back() are undefined on an empty vector, and QIFCELL has no ASSIGNED
            // names.
            if (groups[g].empty())
                continue;
            EXPECT_EQ(groups[g].front(), c.firstAndLast[2 * g]);
            EXPECT_EQ(groups[g].back(), c.firstAndLast[2 * g + 1]);
        }
    }
}

TEST_F(Registration, UnitsLimitsAndGlobals)
{
    _gabaplast_reg();
    _glutplast_reg();
    _qifcell_reg();
    // Copies a type's unit table in table order, up to the entry whose name is null; the
    // comparisons below therefore check the order too.
    auto units = [](int type) {
        std::vector<std::pair<std::string, std::string>> out;
        for (HocParmUnits* u = TheHost().byType[type].units; u->name; ++u)
            out.emplace_back(u->name, u->units);
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> cellUnits = {{"k", "nA/mV2"}, {"a", "1/ms"}, {"b", "uS"},
        {"c", "mV"}, {"d", "nA"}, {"vpeak", "mV"}, {"vv", "mV"}, {"vr", "mV"}, {"vt", "mV"}, {"dACH", "nA"},
        {"cACH", "mV"}, {"vrACH", "mV"}, {"uinit", "nA"}};
    EXPECT_EQ(units(23), cellUnits);
    const auto gaba = units(21);
    // ASSERT ends the test on a wrong count, before gaba[13] is indexed.
    ASSERT_EQ(gaba.size(), 30u);
    // A global appears in the unit table with its mechanism's suffix, while an instance variable
    // such as Cainf stands under its bare name.
    EXPECT_EQ(gaba.front(), std::make_pair(std::string("gbar_Ca_inter2pyr"), std::string("uS")));
    EXPECT_EQ(gaba[13], std::make_pair(std::string("Cainf"), std::string("mM")));
    EXPECT_EQ(gaba.back(), std::make_pair(std::string("iCatotal"), std::string("mA")));
    const auto glut = units(22);
    ASSERT_EQ(glut.size(), 27u);
    EXPECT_EQ(glut.front(), std::make_pair(std::string("Cdur_nmda"), std::string("ms")));
    EXPECT_EQ(glut[11], std::make_pair(std::string("pooldiam"), std::string("micrometer")));

    for (int type : {21, 22}) {
        const HocParmLimits* l = TheHost().byType[type].limits;
        // Both synapses must give the same limits in the same order. The bounds are compared
        // exactly, so they are written as floats: 1e-9 as a double is not equal to 1e-9f.
        const std::vector<std::tuple<std::string, float, float>> expected = {{"d2", 0.f, 1.f}, {"d1", 0.f, 1.f},
            {"f", 0.f, 1e9f}, {"tauD2", 1e-9f, 1e9f}, {"tauD1", 1e-9f, 1e9f}, {"tauF", 1e-9f, 1e9f}};
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(l[i].name, std::get<0>(expected[i]));
            EXPECT_EQ(l[i].bnd[0], std::get<1>(expected[i]));
            EXPECT_EQ(l[i].bnd[1], std::get<2>(expected[i]));
        }
        EXPECT_EQ(l[expected.size()].name, nullptr);
    }
    // The cell sets no limits, so its table consists of the closing entry alone.
    EXPECT_EQ(TheHost().byType[23].limits[0].name, nullptr);

    // There is one scalar table for each hoc_register_var call, in call order. Index m below
    // therefore follows the order of the three registrations at the top of this test, not the type
    // numbers.
    ASSERT_EQ(TheHost().variables.size(), 3u);
    const std::vector<std::vector<std::pair<std::string, double>>> globals = {
        {{"gbar_Ca_inter2pyr", 0.018}, {"ACH_inter2pyr", 1}, {"LearningShutDown_inter2pyr", 1}},
        {{"ACH_glutplast", 1}, {"DA_glutplast", 1}, {"LearningShutDown_glutplast", 1}},
        {{"a_OLM_QIFCELL", 0}, {"ACH_QIFCELL", 1}}};
    for (size_t m = 0; m < globals.size(); ++m) {
        ASSERT_EQ(TheHost().variables[m].size(), globals[m].size());
        for (size_t i = 0; i < globals[m].size(); ++i) {
            EXPECT_EQ(TheHost().variables[m][i].name, globals[m][i].first);
            // Reads the live variable through the registered pointer, so a test that changes a
            // global has to restore it.
            EXPECT_EQ(*TheHost().variables[m][i].pdoub, globals[m][i].second);
        }
    }
}

TEST_F(Registration, MemberFunctions)
{
    _gabaplast_reg();
    _glutplast_reg();
    _qifcell_reg();
    // The three location functions come first for each type, followed by the mechanism's own.
    // Names are compared in table order up to the null entry.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {21, {"loc", "has_loc", "get_loc", "VDCCm", "eta", "omega"}},
        {22, {"loc", "has_loc", "get_loc", "eta", "omega", "sfunc"}},
        {23, {"loc", "has_loc", "get_loc"}}};
    for (const auto& [type, names] : cases) {
        std::vector<std::string> got;
        for (Member_func* m = TheHost().byType[type].members; m->name; ++m)
            got.push_back(m->name);
        EXPECT_EQ(got, names);
    }
}

// Maps a fresh instance's states through the variable-step map and returns their slot indices.
std::vector<std::pair<long, long>> StateSlots(const fakehost::Registered& r, int type)
{
    std::vector<double> p(r.paramSize);
    std::vector<Datum> ppvar(r.dparamSize);
    // The pointer and tolerance arrays need one entry for each state, so they are sized by the
    // mechanism's own count before the map is called.
    const int n = r.odeCount(type);
    std::vector<double*> pv(n), pvdot(n);
    std::vector<double> atol(n);
    // 7 is just a recognisable equation index; the map has to store it in the last data slot,
    // which is checked below.
    r.odeMap(7, pv.data(), pvdot.data(), p.data(), ppvar.data(), atol.data(), type);
    // Subtracting the start of p turns each pointer into an index: the first of a pair is where
    // the state lives, the second where its derivative lives.
    std::vector<std::pair<long, long>> mapped;
    for (int i = 0; i < n; ++i)
        mapped.emplace_back(pv[i] - p.data(), pvdot[i] - p.data());
    EXPECT_EQ(ppvar[r.dparamSize - 1].i, 7); // the "cvodeieq" slot
    return mapped;
}

TEST_F(Registration, SecondRegistrationRepeatsTheCallsAndKeepsTheStateLists)
{
    const std::pair<void (*)(), int> cases[] = {{_gabaplast_reg, 21}, {_glutplast_reg, 22}, {_qifcell_reg, 23}};
    // States follow the parameters and assigned variables counted in NameTables, so the first one
    // sits at 40 + 21 = 61, 37 + 21 = 58 and 15 + 0 = 15.
    const std::vector<std::vector<std::pair<long, long>>> stateSlots = {
        {{61, 70}, {62, 71}, {63, 72}, {64, 73}}, {{58, 66}, {59, 67}, {60, 68}}, {{15, 16}}};
    for (size_t i = 0; i < 3; ++i) {
        fakehost::Reset();
        cases[i].first();
        // A copy, because the second registration appends to the same log; its length then marks
        // where the second run's entries begin.
        const auto first = TheHost().calls;
        EXPECT_EQ(StateSlots(TheHost().byType[cases[i].second], cases[i].second), stateSlots[i]);
        // No Reset in between: the second registration runs over the state lists left by the
        // first, and must neither lengthen nor shift them.
        cases[i].first();
        const std::vector<std::string> second(TheHost().calls.begin() + first.size(), TheHost().calls.end());
        EXPECT_EQ(second, first);
        EXPECT_EQ(StateSlots(TheHost().byType[cases[i].second], cases[i].second), stateSlots[i]);
    }
}

// Instances of the frame: a property, its vectors and a one-node thread.
struct Instance {
    Prop prop{};
    Node node{};
    double v = -65, d = 0, rhs = 0, area = 100;
    Point_process pnt{};
    Memb_list ml{};
    Node* nodes[1];
    double* data[1];
    Datum* pdata[1];
    NrnThread nt{};

    // The node, point process and member list point into this object, so an Instance must stay
    // where it was built: a copy would refer to the original's fields and free the same vectors
    // again.
    explicit Instance(const fakehost::Registered& r)
    {
        // Has to come first, as it supplies the param and dparam vectors that the lines below
        // write to and point at.
        r.alloc(&prop);
        node._v = &v;
        node._d = &d;
        node._rhs = &rhs;
        // Slots 0 and 1 are the ones registered as area and pntproc. With an area of 100 the
        // factor 100 / area is 1, so currents reach rhs unscaled.
        prop.dparam[0].pval = &area;
        prop.dparam[1]._pvoid = &pnt;
        pnt.prop = &prop;
        pnt.node = &node;
        pnt._vnt = &nt;
        nodes[0] = &node;
        data[0] = prop.param;
        pdata[0] = prop.dparam;
        ml.nodelist = nodes;
        ml.data = data;
        ml.pdata = pdata;
        ml.nodecount = 1;
        nt._dt = 0.025;
    }
    ~Instance()
    {
        // The instance owns the vectors its alloc call made, and they are released with free.
        std::free(prop.param);
        std::free(prop.dparam);
    }
};

TEST_F(Registration, CopyingAPointProcessSharesItsVectors)
{
    _glutplast_reg();
    const auto& r = TheHost().byType[22];
    Instance original(r);
    EXPECT_EQ(original.prop.param[0], 5);  // initW default
    EXPECT_EQ(original.prop.param[12], 5e-5); // Cainf default
    // A plain Prop rather than an Instance, since its vectors will be the original's and must be
    // freed once.
    Prop copy{};
    // While this pointer is set, alloc hands out the vectors of the property it names instead of
    // making new ones.
    nrn_point_prop_ = &original.prop;
    r.alloc(&copy);
    // Left set, it would make later allocations share vectors that are freed when this test ends.
    nrn_point_prop_ = nullptr;
    EXPECT_EQ(copy.param, original.prop.param);
    EXPECT_EQ(copy.dparam, original.prop.dparam);
    EXPECT_EQ(copy.param_size, 72);
}

TEST_F(Registration, SynapseCurrentWithoutVoltageDependenceHasNoConductance)
{
    _gabaplast_reg();
    _glutplast_reg();
    // Each pair holds the parameter indices of the synapse's two current variables.
    for (const auto& [type, currents] : {std::pair<int, std::pair<int, int>>{21, {40, 45}}, {22, {37, 41}}}) {
        const auto& r = TheHost().byType[type];
        Instance in(r);
        in.prop.param[currents.first] = 0.3;
        in.prop.param[currents.second] = -0.1;
        r.current(&in.nt, &in.ml, type);
        // The conductance is the last but one entry of the parameter vector: 75 for type 21 and 70
        // for type 22.
        const int g = r.paramSize - 2;
        EXPECT_EQ(in.prop.param[g], 0.0) << type;
        // The currents add up to 0.3 - 0.1 = 0.2 and are subtracted from the right-hand side,
        // giving -0.2.
        EXPECT_DOUBLE_EQ(in.rhs, -0.2 * 100 / in.area) << type;
        // Starting from 1 rather than 0 shows that jacob adds the zero conductance to the diagonal
        // and does not overwrite it.
        in.d = 1;
        r.jacob(&in.nt, &in.ml, type);
        EXPECT_EQ(in.d, 1.0) << type;
    }
}

TEST_F(Registration, CellThreadDataIsPerThread)
{
    _qifcell_reg(); // the interpreter's block holds the shared a_OLM_QIFCELL
    const auto& r = TheHost().byType[23];
    const double* shared = TheHost().variables.at(0).at(0).pdoub;
    Datum first[5] = {}, second[5] = {};
    r.threadInit(first);
    ASSERT_NE(first[4].pval, nullptr);
    EXPECT_NE(first[1].pval, nullptr);   // u at the start of the step and the residual
    EXPECT_NE(first[3]._pvoid, nullptr); // the Newton workspace
    r.threadInit(second);
    // The host's first thread computes the value the interpreter shows; further threads their own.
    EXPECT_EQ(first[4].pval, shared);
    EXPECT_NE(second[4].pval, shared);
    // Cleaning up the first thread has to give the shared block back, or the next threadInit could
    // not receive it again.
    r.threadCleanup(first);
    r.threadCleanup(second);
    // Threads made anew (another thread count) start the same way.
    r.threadInit(first);
    EXPECT_EQ(first[4].pval, shared);
    r.threadCleanup(first);
}

TEST_F(Registration, CellMembraneCurrentAndItsSlope)
{
    _qifcell_reg();
    const auto& r = TheHost().byType[23];
    Instance in(r);
    Datum thread[5] = {};
    // The current function writes a_OLM into the thread's slot 4, so thread data must exist before
    // it is called.
    r.threadInit(thread);
    in.ml._thread = thread;
    in.v = -50;
    in.prop.param[15] = 0.002; // u
    r.current(&in.nt, &in.ml, 23);
    const double k = 0.0011, vr = -70, vt = -45;
    auto current = [&](double v) { return -(k * (v - vr) * (v - vt) - 0.002); };
    // At -50 this is -(0.0011 * 20 * -5 - 0.002) = 0.112.
    EXPECT_DOUBLE_EQ(in.prop.param[6], current(-50)); // vv holds the current at v itself
    // The slope is a one-sided difference over 0.001 mV, so the expected value uses the same step:
    // -0.0011 * (20 - 5 + 0.001) = -0.0165011. The exact derivative, -0.0165, would miss the
    // tolerance.
    EXPECT_NEAR(in.prop.param[18], (current(-50 + 0.001) - current(-50)) / 0.001 * 100 / in.area, 1e-12);
    EXPECT_DOUBLE_EQ(in.rhs, -current(-50) * 100 / in.area);
    // 0.023 - 0.022 + 0.002 = 0.003, which needs ACH_QIFCELL at its default of 1.
    EXPECT_DOUBLE_EQ(*thread[4].pval, 0.003); // a_OLM at ACH 1
    r.threadCleanup(thread);
}

} // namespace

namespace {

// The spike event's jump of u: direct, or through the implicit half step when the host asks for
// state adjustment under the fixed-step method.
TEST_F(Registration, CellSpikeResetsVoltageAndJumpsRecovery)
{
    _qifcell_reg();
    const auto& r = TheHost().byType[23];
    struct Case {
        int stateAdjust, cvode;
        double ach;
    };
    for (const Case c : {Case{0, 0, 1}, Case{1, 0, 1}, Case{1, 1, 1}, Case{1, 0, 0.5}, Case{0, 0, 0}}) {
        Instance in(r);
        Datum thread[5] = {};
        r.threadInit(thread);
        in.ml._thread = thread;
        // The receive function is given just the point process, so it reaches the thread data
        // through the thread's member lists. These are indexed by type, hence 24 entries for type
        // 23.
        Memb_list* lists[24] = {};
        lists[23] = &in.ml;
        in.nt._ml_list = lists;
        in.nt._t = 12;
        ACH_QIFCELL = c.ach;
        nrn_netrec_state_adjust = c.stateAdjust;
        cvode_active_ = c.cvode;
        double* p = in.prop.param;
        p[1] = 4;     // a
        p[4] = 0.5;   // d
        p[9] = 0.25;  // dACH
        p[10] = 6;    // cACH
        p[13] = 1;    // ACHshutdown
        p[15] = 0.1;  // u
        p[19] = -1e20;
        r.current(&in.nt, &in.ml, 23); // sets the thread's a_OLM for this ACH
        const double aOlm = 0.023 * c.ach * c.ach - 0.022 * c.ach + 0.002;
        pnt_receive[23](&in.pnt, nullptr, 2.);
        // The jump grows as ACH falls: 0.5 at 1, 0.625 at 0.5 and 0.75 at 0.
        double jump = 0.5 + 0.25 * (1 - c.ach);
        // The half step divides by 1 + 0.0125 * (a + a_OLM). At ACH 1 that is 1.0500375, so u
        // jumps by about 0.4762 instead of 0.5. With cvode active the jump stays direct even when
        // adjustment is requested.
        if (c.stateAdjust && !c.cvode)
            jump /= 1 + in.nt._dt / 2 * (4 + aOlm);
        EXPECT_DOUBLE_EQ(p[15], 0.1 + jump) << c.stateAdjust << c.cvode << c.ach;
        // Gives -65 at ACH 1, -68 at 0.5 and -71 at 0.
        EXPECT_DOUBLE_EQ(in.v, -65 + 6 * (c.ach - 1)) << c.ach;
        r.threadCleanup(thread);
    }
    // These are process-wide globals and the last case leaves ACH at 0; other tests expect 1.
    ACH_QIFCELL = 1;
    nrn_netrec_state_adjust = 0;
    cvode_active_ = 0;
}

} // namespace
