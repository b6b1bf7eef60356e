// A small in-process stand-in for the simulator host: it records the calls that the mechanisms'
// registration makes and keeps the tables and functions handed over, so tests can check what the
// real host cannot show (the exact call sequence, a second registration, the frame's loops).
#pragma once

#include "mechanisms/MechanismFrame.h"

#include <map>
#include <string>
#include <vector>

extern "C" {
void _gabaplast_reg();
void _glutplast_reg();
void _qifcell_reg();
extern double ACH_QIFCELL;
}

namespace fakehost {

struct Registered {
    const char** names = nullptr;
    Pvmp alloc = nullptr;
    Pvmi current = nullptr, jacob = nullptr, state = nullptr, initialize = nullptr;
    int pointerIndex = 0, vectorized = 0;
    Member_func* members = nullptr;
    nrn_ode_count_t odeCount = nullptr;
    nrn_ode_map_t odeMap = nullptr;
    Pvmi odeSpec = nullptr, odeMatsol = nullptr;
    HocParmUnits* units = nullptr;
    HocParmLimits* limits = nullptr;
    void (*threadInit)(Datum*) = nullptr;
    void (*threadCleanup)(Datum*) = nullptr;
    void (*setdata)(Prop*) = nullptr;
    int paramSize = 0, dparamSize = 0;
};

struct Host {
    std::vector<std::string> calls;
    std::map<int, Registered> byType;             // by mechanism type
    std::vector<std::vector<DoubScal>> variables; // each hoc_register_var's scalar table
    std::map<std::string, int> types;             // mechanism name -> type
    std::vector<double> args;                      // what hoc_getarg hands out
};

Host& TheHost();
void Reset();
int TypeOf(const std::string& mechanism);

} // namespace fakehost
