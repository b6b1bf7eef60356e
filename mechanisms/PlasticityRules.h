// The rules that the two plastic synapses share: the calcium-dependent learning rate and weight
// change, the bounded weight step, short-term facilitation and depression at each event, and the
// calcium pool's volume factor; and how their member functions find an instance's vectors.
#pragma once

#include "MechanismFrame.h"

#include <algorithm>
#include <cmath>

namespace plasticity {
// Each synapse object keeps its own private copy of the rules.
namespace {

// Learning rate for the pool concentration Ca (mM).
inline double Eta(double ca)
{
    const double x = 1000. * ca; // uM
    return 0.001 / (1. + 0.1 / (std::pow(x, 3.) + 1e-5));
}

// Sign and size of the weight change: nothing below th1, a half circle below zero between the
// thresholds (uM), a steep sigmoid towards 1 above th2.
inline double Omega(double ca, double th1, double th2)
{
    const double x = 1000. * ca;
    if (x <= th1)
        return 0.;
    if (x >= th2)
        return 1. / (1. + 50. * hoc_Exp(-50. * (x - th2)));
    const double h = (th2 - th1) / 2.;
    const double m = (th1 + th2) / 2.;
    // Rounding may push the radicand a hair below zero right next to a threshold.
    return -std::sqrt(std::max(0., h * h - (x - m) * (x - m)));
}

// 1e6 / (volume of the pool x F x z): turns a calcium current into a concentration change.
inline double VolumeFactor(double poolDiam, double z)
{
    return 1e6 / (std::pow(poolDiam / 2., 3.) * 96485. * z * 4. / 3. * 3.141592);
}

struct WeightRuleInput {
    double ca, lambda1, lambda2, threshold1, threshold2;
    double maxChange, wMin, wMax, wACH, ach, learningShutDown;
    double step; // time over which the rule acts (ms)
};

struct WeightRuleOutput {
    double dWstep, normW, scaleW;
};

// One application of the long-term rule to the learning weight w; keeps w inside its bounds.
inline WeightRuleOutput ApplyWeightRule(double& w, const WeightRuleInput& in)
{
    WeightRuleOutput out{};
    out.dWstep = (in.lambda1 * Omega(in.ca, in.threshold1, in.threshold2) - in.lambda2 * w) * Eta(in.ca) * in.step;
    if (std::fabs(out.dWstep) > in.maxChange)
        out.dWstep = std::copysign(in.maxChange, out.dWstep);
    out.normW = (w - in.wMin) / (in.wMax - in.wMin);
    out.scaleW = out.dWstep < 0 ? std::sqrt(std::fabs(out.normW)) : std::sqrt(std::fabs(1. - out.normW));
    w = w + out.scaleW * out.dWstep * (1. + in.wACH * (in.ach - 1.)) * in.learningShutDown;
    if (w > in.wMax)
        w = in.wMax;
    else if (w < in.wMin)
        w = in.wMin;
    return out;
}

struct ShortTermState {
    double& F;
    double& D1;
    double& D2;
    double& tprev;
    double& facfactor;
};

struct ShortTermParameters {
    double f, tauF, d1, tauD1, d2, tauD2;
};

// Short-term plasticity at an event at time t: decay since the previous event, the conductance
// factor from the decayed values, then facilitation and depression by this event.
inline void ShortTermEvent(ShortTermState s, const ShortTermParameters& k, double t, double fCap)
{
    const double sincePrevious = t - s.tprev;
    s.F = 1. + (s.F - 1.) * hoc_Exp(-sincePrevious / k.tauF);
    s.D1 = 1. - (1. - s.D1) * hoc_Exp(-sincePrevious / k.tauD1);
    s.D2 = 1. - (1. - s.D2) * hoc_Exp(-sincePrevious / k.tauD2);
    s.tprev = t;
    s.facfactor = s.F * s.D1 * s.D2;
    s.F = s.F * k.f;
    s.F = std::min(s.F, fCap);
    s.D1 = s.D1 * k.d1;
    s.D2 = s.D2 * k.d2;
}

// One exponential-integrator step of x' = a - b x with a and b frozen over dt.
inline double ExponentialStep(double x, double a, double b, double dt)
{
    return x + (1. - hoc_Exp(-b * dt)) * (a / b - x);
}

// A release flag after an event at tpulse; before the first event (tpulse <= 0) it keeps its value.
inline void UpdateRelease(double& on, double t, double tpulse, double cdur)
{
    if (tpulse > 0)
        on = (t - tpulse < cdur) ? 1. : 0.;
}

// The learning rule acts once per advance of time. Under the fixed-step method it acts with the
// step dt at every state update. The variable-step solver evaluates the derivatives several times
// per step (all at the step's end time) and also at trial times that it later goes back from; the
// rule then acts once per step, with the solver's step as dt, only when time has moved past the
// last application. When the solver goes back in time, learning resumes from there.
inline bool VariableStepLearningDue(double t, double& lastLearnTime)
{
    if (t > lastLearnTime) {
        lastLearnTime = t;
        return true;
    }
    if (t < lastLearnTime)
        lastLearnTime = t;
    return false;
}

// At initialisation the weight bounds must leave room for the weight to move.
inline void CheckWeightBounds(const Datum* ppvar, double wMax, double wMin)
{
    if (!(wMax > wMin))
        mechframe::InstanceError(mechframe::PointProcess(ppvar),
                                 ":Wmax must be set above Wmin before initialisation");
}

// Instance vectors of a member-function call; an instance not placed in a section has none.
inline void InstanceVectors(void* vptr, double*& p, Datum*& ppvar, NrnThread*& nt)
{
    auto* pnt = static_cast<Point_process*>(vptr);
    p = pnt->prop ? pnt->prop->param : nullptr;
    ppvar = pnt->prop ? pnt->prop->dparam : nullptr;
    nt = static_cast<NrnThread*>(pnt->_vnt);
}

} // namespace
} // namespace plasticity
