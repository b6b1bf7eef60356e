#pragma once
// Sets the image stacks' memory budget for a scope; the machine's own budget comes back at its end,
// however the test leaves it, so that no later test runs under a budget it did not set.
#include "core/images/Serialstacklib.h"
#include <cstdint>

namespace testsupport {

struct BudgetScope {
    BudgetScope() = default; // only restores: the test sets the budget as it goes
    explicit BudgetScope(std::int64_t Bytes) { SetStackMemoryBudget(Bytes); }
    ~BudgetScope() { SetStackMemoryBudget(-1); }
    BudgetScope(const BudgetScope &) = delete;
    BudgetScope &operator=(const BudgetScope &) = delete;
};

} // namespace testsupport
