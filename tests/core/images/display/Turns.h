/*
 * Walks the orientations depth first from the identity, with a stack of matrices still to visit
 * and a set of those already met.
 */
#pragma once
// Every orientation that quarter turns about the axes reach, found from the identity.
#include "core/images/Matlib.h"

#include <set>
#include <vector>

inline std::vector<IntMatrix3> AllTurns()
{
    std::vector<IntMatrix3> out;
    std::set<std::vector<int>> seen;
    std::vector<IntMatrix3> todo(1);
    IdentityMatrix(todo[0]);
    while (!todo.empty()) {
        IntMatrix3 m = todo.back();
        todo.pop_back();
        // Different turns lead to the same matrix; without this test the loop would not end.
        if (!seen.insert(std::vector<int>(m.Value, m.Value + 9)).second)
            continue;
        out.push_back(m);
        for (auto turn : {RotateMatrixX, RotateMatrixY, RotateMatrixZ}) {
            IntMatrix3 next = m;
            turn(next);
            todo.push_back(next);
        }
    }
    return out;
}
