#include "core/images/Memorybudget.h"
#include "core/images/Serialstacklib.h"
#include "platform/Messages.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <fstream>
#include <functional>
#include <locale>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <mutex>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BUDGET_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BUDGET_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifdef BUDGET_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
std::atomic<std::int64_t> stackMemoryBudget{-1};
} // namespace

std::int64_t AddSaturating(std::int64_t a, std::int64_t b)
{
    return b > INT64_MAX - a ? INT64_MAX : a + b;
}

namespace
{
// The first line of a small system file (those under /proc and /sys report no size, so they are
// read as streams); empty when it cannot be read.
std::string FirstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A byte count as the kernel writes it; -1 for anything else ("max" included).
std::int64_t ParseBytes(const std::string &text)
{
    std::int64_t value = -1;
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end && value >= 0 ? value : -1;
}

// The soft limit of a resource, -1 when none is set.
std::int64_t ResourceLimit(int resource)
{
    struct rlimit limit {
    };
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT64_MAX))
        return -1;
    return static_cast<std::int64_t>(limit.rlim_cur);
}

// The address space and the data (as RLIMIT_DATA counts it: private writable memory, the stack
// with it) this process uses now; false when they cannot be read.
bool ProcessSizes(std::int64_t &addressSpace, std::int64_t &data)
{
    std::istringstream fields(FirstLine("/proc/self/statm"));
    fields.imbue(std::locale::classic());
    std::int64_t size = 0, resident = 0, shared = 0, text = 0, library = 0, dataPages = 0;
    if (!(fields >> size >> resident >> shared >> text >> library >> dataPages))
        return false;
    const std::int64_t pageSize = ::sysconf(_SC_PAGE_SIZE);
    addressSpace = size * pageSize;
    data = dataPages * pageSize;
    return true;
}

std::atomic<std::int64_t> mappedBytes{0};

// What the program holds now, slices included: the blocks its allocator has handed out and not
// had back, and what it maps for itself beside them. Neither what the allocator keeps free for
// later blocks nor the room it reserves for each thread (its heap arena, its stack) counts: they
// come and go with the threads a pool keeps, not with what the program holds.
std::int64_t ProgramHolds()
{
    std::int64_t blocks = 0;
#if defined(BUDGET_SANITIZER_ALLOCATOR)
    blocks =
        static_cast<std::int64_t>(std::min<size_t>(__sanitizer_get_current_allocated_bytes(), INT64_MAX));
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = ::mallinfo2();
    blocks = static_cast<std::int64_t>(std::min<size_t>(info.uordblks + info.hblkhd, INT64_MAX));
#endif
    return AddSaturating(blocks, mappedBytes.load());
}

// The program's own use of its address space and data, slices aside, as fixed once: what the
// process used then beside what it held, to which what it holds at each later call is added.
struct OwnUse {
    bool Fixed = false, Known = false;
    std::int64_t Address = 0, Data = 0; // used then, less what was held then
};
std::mutex ownUseLock;
OwnUse ownUse; // guarded by ownUseLock

OwnUse FixOwnUse(std::int64_t AddressFloor, std::int64_t DataFloor)
{
    OwnUse use;
    use.Fixed = true;
    std::int64_t address = 0, data = 0;
    use.Known = ProcessSizes(address, data);
    const std::int64_t held = ProgramHolds();
    use.Address = std::max(address, AddressFloor) - held;
    use.Data = std::max(data, DataFloor) - held;
    return use;
}
} // namespace

ProcessMemory CurrentProcessMemory()
{
    ProcessMemory m;
    m.AddressLimit = ResourceLimit(RLIMIT_AS);
    m.DataLimit = ResourceLimit(RLIMIT_DATA);
    m.UsedKnown = ProcessSizes(m.AddressUsed, m.DataUsed);
    return m;
}

std::int64_t CgroupMemoryLimit(const AnsiString &Cgroups, const AnsiString &Mount)
{
    // Lines "id:controllers:path": v1's memory controller names "memory" among its controllers,
    // v2's single hierarchy has id 0 and none. Where v1 has the memory controller, v2 has not.
    std::ifstream in(Cgroups);
    std::string line, v1Path, v2Path;
    bool v1 = false, v2 = false;
    while (std::getline(in, line)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string id = line.substr(0, first),
                          controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            v2 = true;
            v2Path = path;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (name == "memory") {
                v1 = true;
                v1Path = path;
            }
    }
    // A limit holds for its group and all below it: the smallest along the path up to the root
    // counts. Levels without the file (a container sees its own group as the root of the
    // mount) are passed over.
    auto smallestAlong = [](const std::string &root, std::string path, const char *file) {
        std::int64_t smallest = -1;
        for (;;) {
            while (!path.empty() && path.back() == '/')
                path.pop_back();
            const std::int64_t limit = ParseBytes(FirstLine(root + path + "/" + file));
            if (limit >= 0 && (smallest < 0 || limit < smallest))
                smallest = limit;
            if (path.empty())
                return smallest;
            const size_t slash = path.rfind('/');
            path.erase(slash == std::string::npos ? 0 : slash);
        }
    };
    if (v1)
        return smallestAlong(Mount + "/memory", v1Path, "memory.limit_in_bytes");
    if (!v2)
        return -1;
    const std::int64_t limit = smallestAlong(Mount, v2Path, "memory.max");
    return limit >= 0 ? limit : smallestAlong(Mount + "/unified", v2Path, "memory.max");
}

namespace
{
std::mutex budgetSourceLock;
std::function<std::int64_t()> budgetSource; // guarded by budgetSourceLock
} // namespace

void SetStackMemoryBudgetSource(std::function<std::int64_t()> Source)
{
    std::lock_guard<std::mutex> lock(budgetSourceLock);
    budgetSource = std::move(Source);
}

std::int64_t StackMemoryBudget()
{
    std::function<std::int64_t()> source;
    {
        std::lock_guard<std::mutex> lock(budgetSourceLock);
        source = budgetSource;
    }
    if (source)
        return source();
    const std::int64_t budget = stackMemoryBudget.load();
    return budget >= 0 ? budget : StackMemoryBudget("/proc/self/cgroup", "/sys/fs/cgroup");
}

std::int64_t StackMemoryBudget(const AnsiString &Cgroups, const AnsiString &Mount)
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    // Unknown: taken as 4 GB, the smallest machine in use.
    std::int64_t memory = pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : std::int64_t(1) << 32;
    const std::int64_t cgroup = CgroupMemoryLimit(Cgroups, Mount);
    if (cgroup >= 0)
        memory = std::min(memory, cgroup);
    // The address-space and data limits hold the program itself too (its code, libraries, heaps
    // and thread stacks): only what they leave beside its own use, slices aside, is there for
    // slices. That use is fixed once (see FixProgramOwnUse) and follows what the program holds
    // from then on, so the threads a pool makes and lets go, each with its stack and heap arena,
    // do not move it.
    const std::int64_t addressLimit = ResourceLimit(RLIMIT_AS), dataLimit = ResourceLimit(RLIMIT_DATA);
    if (addressLimit >= 0 || dataLimit >= 0) {
        OwnUse use;
        {
            std::lock_guard<std::mutex> lock(ownUseLock);
            if (!ownUse.Fixed)
                ownUse = FixOwnUse(0, 0);
            use = ownUse;
        }
        const std::int64_t heldBeside = use.Known ? ProgramHolds() - SliceMemoryHeld() : 0;
        auto room = [heldBeside](std::int64_t limit, std::int64_t fixed) {
            return std::max<std::int64_t>(limit - std::max<std::int64_t>(fixed + heldBeside, 0), 0);
        };
        if (addressLimit >= 0)
            memory = std::min(memory, room(addressLimit, use.Known ? use.Address : 0));
        if (dataLimit >= 0)
            memory = std::min(memory, room(dataLimit, use.Known ? use.Data : 0));
    }
    // Half: the other half for the program's own work (a page is decoded through a raster of
    // four bytes a pixel) and for everything else the machine runs.
    return memory / 2;
}

void FixProgramOwnUse(std::int64_t AddressFloor, std::int64_t DataFloor)
{
    const OwnUse use = FixOwnUse(AddressFloor, DataFloor);
    std::lock_guard<std::mutex> lock(ownUseLock);
    ownUse = use;
}

void NoteMappedBytes(std::int64_t Delta)
{
    mappedBytes.fetch_add(Delta);
}

void SetStackMemoryBudget(std::int64_t Bytes)
{
    stackMemoryBudget.store(Bytes);
}

AnsiString OverBudgetMessage(const AnsiString &What, bool Plural, std::int64_t Bytes, std::int64_t Budget)
{
    const auto [bytes, budget] = SizeTexts(Bytes, Budget);
    return What + (Plural ? " take " : " takes ") + bytes + ", more than the " + budget +
           " this machine can safely hold at once, so " + (Plural ? "their" : "its") +
           " slices are read when first used.";
}

bool CopyFitsBudget(const AnsiString &What, std::int64_t Bytes, const AnsiString &Consequence)
{
    // One figure for the check and its message: the budget follows the process's limits.
    const std::int64_t room = StackMemoryBudget();
    if (Bytes <= room)
        return true;
    const auto [bytes, budget] = SizeTexts(Bytes, room);
    ShowMessage(What + " would take " + bytes + ", more than the " + budget +
                " this machine can safely hold at once, so " + Consequence + ".");
    return false;
}
