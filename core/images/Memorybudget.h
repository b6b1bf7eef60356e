#pragma once
// The one memory budget for slice images, and what it is worked out from: the machine's
// memory, its control group's limit and this process's own limits.
#include "platform/Strings.h"

#include <cstdint>
#include <functional>

// A + B for non-negative byte counts, stopping at the largest value instead of wrapping.
std::int64_t AddSaturating(std::int64_t A, std::int64_t B);

// How many bytes of slices a stack may load at once, unless set (a negative value restores it):
// half the smallest of the memory this program may use: the machine's physical memory, its
// control group's memory limit, and what its address-space and data-size limits leave beside its
// own use (see FixProgramOwnUse), slices aside. A larger stack reads its slices when they are
// first used.
std::int64_t StackMemoryBudget();
// The budget worked out as above whether or not one is set, with the control group's limit read
// from Cgroups and Mount (see CgroupMemoryLimit).
std::int64_t StackMemoryBudget(const AnsiString &Cgroups, const AnsiString &Mount);
void SetStackMemoryBudget(std::int64_t Bytes);
// Fixes the program's own use of its address space and data, which its limits hold beside slices:
// what it uses now (at least AddressFloor and DataFloor), less what it holds now (the blocks its
// allocator has handed out, and what it maps for itself); at every later budget what it holds
// then, slices aside, is added. So the budget follows what the program holds, and not the room
// the allocator and the system reserve for each thread (a pool's threads come and go). Start-up
// calls it once it has made its threads; until called, the first budget under a limit fixes it.
void FixProgramOwnUse(std::int64_t AddressFloor = 0, std::int64_t DataFloor = 0);
// Memory the program maps for itself outside the allocator (the node pool's chunks), Delta bytes
// more or less: held by the program, as the allocator's blocks are.
void NoteMappedBytes(std::int64_t Delta);
// Has StackMemoryBudget() answer what Source answers at each call, set budget or not (an empty
// Source ends that): for tests of code that must use one figure for a check and its message.
void SetStackMemoryBudgetSource(std::function<std::int64_t()> Source);
// The process's soft limits on its address space and data (RLIMIT_AS, RLIMIT_DATA; -1 where
// none is set) and what it uses of each now (UsedKnown false when that cannot be read).
struct ProcessMemory {
    std::int64_t AddressLimit = -1, DataLimit = -1;
    std::int64_t AddressUsed = 0, DataUsed = 0;
    bool UsedKnown = false;
};
ProcessMemory CurrentProcessMemory();
// The memory limit of this process's control group and of those above it: the smallest limit
// set, -1 when none is. Read from Cgroups (the process's list, as /proc/self/cgroup) and the
// hierarchies mounted under Mount (cgroup v1's memory.limit_in_bytes under Mount/memory, v2's
// memory.max under Mount or Mount/unified).
std::int64_t CgroupMemoryLimit(const AnsiString &Cgroups = "/proc/self/cgroup",
                               const AnsiString &Mount = "/sys/fs/cgroup");
// The message for stacks of Bytes beyond Budget, the figure they were found beyond; What names
// them ("The stack of 3 slices", or in the plural "The 2 stacks of the project").
AnsiString OverBudgetMessage(const AnsiString &What, bool Plural, std::int64_t Bytes, std::int64_t Budget);
// Whether a copy of Bytes made in memory fits StackMemoryBudget(); if not, says that What would
// take more than that, so Consequence ("the stack was not halved").
bool CopyFitsBudget(const AnsiString &What, std::int64_t Bytes, const AnsiString &Consequence);
