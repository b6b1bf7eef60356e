#pragma once
// Sets the image stacks' memory budget for a scope; the machine's own budget comes back at its end,
// however the test leaves it, so that no later test runs under a budget it did not set.
#include "core/images/Serialstacklib.h"
#include <cstdint>
#include <functional>
#include <utility>

namespace testsupport
{

struct BudgetScope {
    BudgetScope() = default; // only restores: the test sets the budget as it goes
    explicit BudgetScope(std::int64_t Bytes) { SetStackMemoryBudget(Bytes); }
    // A budget that Source works out again at each call (one that changes between calls, as the
    // process's own limits can).
    explicit BudgetScope(std::function<std::int64_t()> Source)
    {
        SetStackMemoryBudgetSource(std::move(Source));
    }
    ~BudgetScope()
    {
        SetStackMemoryBudgetSource({});
        SetStackMemoryBudget(-1);
    }
    BudgetScope(const BudgetScope &) = delete;
    BudgetScope &operator=(const BudgetScope &) = delete;
};

} // namespace testsupport
